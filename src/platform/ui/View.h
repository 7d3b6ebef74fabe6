#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/AnyCancellable.h"
#include "platform/ui/LocalizedStringKey.h"
#include "platform/ui/State.h"

namespace corvane {

enum class ViewKind {
    Component,
    NavigationView,
    VStack,
    Form,
    Section,
    TextField,
    Text,
    Button,
    Image
};
enum class HorizontalAlignment { leading, center, trailing };
enum class Font { body, headline, subheadline };
enum class Color { primary, secondary, red };
enum class NavigationViewStyle { automatic, stack };

inline constexpr NavigationViewStyle StackNavigationViewStyle = NavigationViewStyle::stack;

class View;
using Action = std::function<void()>;
// Starts a subscription that calls the given function for each event; ends with its token.
using Subscribe = std::function<AnyCancellable(Action onEvent)>;

namespace modifier {
struct FontModifier {
    Font font;
};
struct ForegroundColor {
    Color color;
};
struct LineLimit {
    int lines;
};
struct MinimumScaleFactor {
    double factor;
};
struct Disabled {
    bool disabled;
};
struct OnAppear {
    Action action;
};
struct OnReceive {
    Subscribe subscribe;
    Action action;
};
struct ContextMenu {
    std::vector<View> items;
};
struct NavigationTitle {
    LocalizedStringKey title;
};
struct NavigationViewStyleModifier {
    NavigationViewStyle style;
};
// An explicit identity: a view with another id is another view, not this one changed.
struct Id {
    std::string id;
};
}  // namespace modifier

using Modifier =
    std::variant<modifier::FontModifier, modifier::ForegroundColor, modifier::LineLimit,
                 modifier::MinimumScaleFactor, modifier::Disabled, modifier::OnAppear,
                 modifier::OnReceive, modifier::ContextMenu, modifier::NavigationTitle,
                 modifier::NavigationViewStyleModifier, modifier::Id>;

struct ViewNode;

// A view is an immutable value: what to show, built afresh at every evaluation. Modifiers
// return a new view with the modifier added after the ones already there.
class View {
  public:
    explicit View(std::shared_ptr<const ViewNode> node) : node_(std::move(node)) {}

    // A view of the app's own type: anything with `View body() const`. Its body is asked for
    // when the framework evaluates the tree.
    template <typename Component>
    requires requires(const Component& component) {
        { component.body() } -> std::same_as<View>;
    }
    View(Component component);

    const ViewNode& node() const { return *node_; }

    View font(Font font) const { return modified(modifier::FontModifier{font}); }
    View foregroundColor(Color color) const { return modified(modifier::ForegroundColor{color}); }
    View lineLimit(int lines) const { return modified(modifier::LineLimit{lines}); }
    View minimumScaleFactor(double factor) const {
        return modified(modifier::MinimumScaleFactor{factor});
    }
    View disabled(bool disabled) const { return modified(modifier::Disabled{disabled}); }
    View onAppear(Action action) const { return modified(modifier::OnAppear{std::move(action)}); }
    // For a publisher with `sink(function(const Event&))`, such as the notification center's.
    template <typename Publisher>
    View onReceive(Publisher publisher, Action action) const;
    View contextMenu(std::vector<View> items) const {
        return modified(modifier::ContextMenu{std::move(items)});
    }
    View navigationTitle(LocalizedStringKey title) const {
        return modified(modifier::NavigationTitle{std::move(title)});
    }
    View navigationViewStyle(NavigationViewStyle style) const {
        return modified(modifier::NavigationViewStyleModifier{style});
    }
    View id(std::string id) const { return modified(modifier::Id{std::move(id)}); }

  private:
    View modified(Modifier modifier) const;
    std::shared_ptr<const ViewNode> node_;
};

struct ViewNode {
    ViewKind kind = ViewKind::Component;
    std::optional<LocalizedStringKey> text;  // A Text's content, a TextField's placeholder.
    std::string systemImageName;
    Binding<std::string> textBinding;
    Action action;
    std::function<View()> body;  // A component's.
    std::optional<HorizontalAlignment> alignment;
    std::optional<double> spacing;
    std::vector<View> children;  // Content, rows, or a button's label.
    std::vector<View> header;
    std::vector<View> footer;
    std::vector<Modifier> modifiers;
};

template <typename Component>
requires requires(const Component& component) {
    { component.body() } -> std::same_as<View>;
}
View::View(Component component) {
    auto node = std::make_shared<ViewNode>();
    node->body = [component = std::move(component)] { return component.body(); };
    node_ = std::move(node);
}

template <typename Publisher>
View View::onReceive(Publisher publisher, Action action) const {
    Subscribe subscribe = [publisher = std::move(publisher)](Action onEvent) {
        return publisher.sink([onEvent = std::move(onEvent)](const auto&) { onEvent(); });
    };
    return modified(modifier::OnReceive{std::move(subscribe), std::move(action)});
}

// The views of the framework.
View NavigationView(View content);
View VStack(HorizontalAlignment alignment, std::optional<double> spacing,
            std::vector<View> children);
View Form(std::vector<View> sections);
View Section(std::vector<View> rows, std::optional<View> header = std::nullopt,
             std::optional<View> footer = std::nullopt);
View TextField(LocalizedStringKey placeholder, Binding<std::string> text);
View Text(LocalizedStringKey key);
View Button(Action action, std::vector<View> label);
View Image(std::string systemName);

}  // namespace corvane
