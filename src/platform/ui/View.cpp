/*
 * Builds the nodes behind the framework's views. Each factory passes makeView() a function that
 * fills a fresh node, which a View then holds as const. Adding a modifier works on a copy, so
 * views that share the earlier node don't see it.
 */
#include "platform/ui/View.h"

namespace corvane {

namespace {

// Calls configure before returning, so the factories' lambdas may capture parameters by reference
// and move from them.
View makeView(ViewKind kind, const std::function<void(ViewNode&)>& configure) {
    auto node = std::make_shared<ViewNode>();
    node->kind = kind;
    configure(*node);
    return View(std::move(node));
}

}  // namespace

View View::modified(Modifier modifier) const {
    // Child views are copied as shared pointers, so their nodes aren't duplicated. After font(a)
    // and then font(b), the new node lists a, then b.
    auto node = std::make_shared<ViewNode>(*node_);
    node->modifiers.push_back(std::move(modifier));
    return View(std::move(node));
}

View NavigationView(View content) {
    return makeView(ViewKind::NavigationView,
                    [&](ViewNode& node) { node.children.push_back(std::move(content)); });
}

View VStack(HorizontalAlignment alignment, std::optional<double> spacing,
            std::vector<View> children) {
    return makeView(ViewKind::VStack, [&](ViewNode& node) {
        node.alignment = alignment;
        node.spacing = spacing;
        node.children = std::move(children);
    });
}

View Form(std::vector<View> sections) {
    return makeView(ViewKind::Form, [&](ViewNode& node) { node.children = std::move(sections); });
}

View Section(std::vector<View> rows, std::optional<View> header, std::optional<View> footer) {
    return makeView(ViewKind::Section, [&](ViewNode& node) {
        node.children = std::move(rows);
        // A missing header leaves the vector empty, so it holds zero or one view.
        if (header) {
            node.header.push_back(std::move(*header));
        }
        if (footer) {
            node.footer.push_back(std::move(*footer));
        }
    });
}

View TextField(LocalizedStringKey placeholder, Binding<std::string> text) {
    return makeView(ViewKind::TextField, [&](ViewNode& node) {
        node.text = std::move(placeholder);
        // Stores the binding without reading it; no text is fetched here.
        node.textBinding = std::move(text);
    });
}

View Text(LocalizedStringKey key) {
    // The key stays unresolved in the node; no strings table is consulted yet.
    return makeView(ViewKind::Text, [&](ViewNode& node) { node.text = std::move(key); });
}

View Button(Action action, std::vector<View> label) {
    return makeView(ViewKind::Button, [&](ViewNode& node) {
        node.action = std::move(action);
        node.children = std::move(label);
    });
}

View Image(std::string systemName) {
    return makeView(ViewKind::Image,
                    [&](ViewNode& node) { node.systemImageName = std::move(systemName); });
}

}  // namespace corvane
