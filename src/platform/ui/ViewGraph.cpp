/*
 * Keeps a declarative view tree on screen: it runs the content function, walks the views into a
 * RenderedNode tree, hands that to the renderer and keeps the actions and bindings it met for
 * later input. State writes come back through the storage callback, which queues an evaluation on
 * the main queue instead of redrawing in place. Node ids tie successive evaluations together: they
 * decide which subscriptions carry on, which appear actions run and which control a tap or text
 * reaches.
 */
#include "platform/ui/ViewGraph.h"

#include <utility>
#include <vector>

#include "platform/DispatchQueue.h"

namespace corvane {

const char* viewKindName(ViewKind kind) {
    switch (kind) {
        case ViewKind::Component:
            return "Component";
        case ViewKind::NavigationView:
            return "NavigationView";
        case ViewKind::VStack:
            return "VStack";
        case ViewKind::Form:
            return "Form";
        case ViewKind::Section:
            return "Section";
        case ViewKind::TextField:
            return "TextField";
        case ViewKind::Text:
            return "Text";
        case ViewKind::Button:
            return "Button";
        case ViewKind::Image:
            return "Image";
    }
    return "View";
}

// A receive trigger's subscription; each event runs the action of the latest evaluation.
struct ViewGraph::Subscription {
    AnyCancellable token;
    Action action;
};

// What one evaluation collects besides the tree, in tree order.
struct ViewGraph::Evaluation {
    std::set<std::string> ids;
    std::vector<std::pair<std::string, Action>> appearActions;
    std::vector<std::pair<std::string, modifier::OnReceive>> receivers;
    std::map<std::string, Action> tapActions;
    std::map<std::string, Binding<std::string>> textBindings;
};

// The storage is made only once a shared_ptr owns the graph, because its callback needs a weak_ptr
// that the constructor could not obtain. A strong pointer there would form a cycle, as the graph
// owns the storage.
std::shared_ptr<ViewGraph> ViewGraph::create(std::function<View()> content,
                                             const StringsTable& strings, SceneRenderer& renderer) {
    std::shared_ptr<ViewGraph> graph(new ViewGraph(std::move(content), strings, renderer));
    graph->storage_ = std::make_unique<StateStorage>([weakGraph = std::weak_ptr<ViewGraph>(graph)] {
        if (auto strongGraph = weakGraph.lock()) {
            strongGraph->setNeedsEvaluation();
        }
    });
    return graph;
}

ViewGraph::ViewGraph(std::function<View()> content, const StringsTable& strings,
                     SceneRenderer& renderer)
    : content_(std::move(content)), strings_(strings), renderer_(renderer) {}

ViewGraph::~ViewGraph() = default;

// shown_ is set first because setNeedsEvaluation ignores requests while it is false, and the
// appear actions run by evaluate may already write state.
void ViewGraph::show() {
    shown_ = true;
    evaluate();
}

// Clearing shownIds_ lets the appear actions run again on the next show. An evaluation already
// queued is not withdrawn; its task finds shown_ false and does nothing.
void ViewGraph::remove() {
    shown_ = false;
    subscriptions_.clear();
    tapActions_.clear();
    textBindings_.clear();
    shownIds_.clear();
    root_.reset();
    storage_ = std::make_unique<StateStorage>([weakGraph = weak_from_this()] {
        if (auto graph = weakGraph.lock()) {
            graph->setNeedsEvaluation();
        }
    });
}

void ViewGraph::setNeedsEvaluation() {
    if (!shown_ || evaluationScheduled_) {
        return;
    }
    evaluationScheduled_ = true;
    DispatchQueue::main().async([weakGraph = weak_from_this()] {
        if (auto graph = weakGraph.lock(); graph && graph->shown_) {
            graph->evaluate();
        }
    });
}

void ViewGraph::evaluate() {
    // Cleared before any content runs, so that a state write made during this pass, by an appear
    // action for instance, can queue another; with the flag still set it would be dropped.
    evaluationScheduled_ = false;
    ++evaluationCount_;
    Evaluation evaluation;
    // Component bodies run inside renderNode, not in content_(), so the whole walk has to happen
    // while the storage is attached.
    root_ = storage_->withAttached(
        [&] { return renderNode(content_(), "", 0, /*parentEnabled=*/true, evaluation); });
    tapActions_ = std::move(evaluation.tapActions);
    textBindings_ = std::move(evaluation.textBindings);
    updateSubscriptions(evaluation);

    // Compares with the ids of the previous tree, so it must come before shownIds_ is replaced. If
    // /0Text was shown and the new tree has /0Text and /1Button, only the actions of /1Button are
    // kept; a node that left and returns counts as new.
    std::vector<Action> appearing;
    for (auto& [id, action] : evaluation.appearActions) {
        if (!shownIds_.contains(id)) {
            appearing.push_back(std::move(action));
        }
    }
    shownIds_ = std::move(evaluation.ids);

    renderer_.render(*root_);
    // Appear actions run once the tree they belong to is on screen.
    for (const Action& action : appearing) {
        action();
    }
}

// Matches receivers to live subscriptions by node id. A known id keeps its token and only gets the
// new action, so a redraw does not subscribe again.
void ViewGraph::updateSubscriptions(Evaluation& evaluation) {
    std::map<std::string, std::shared_ptr<Subscription>> current;
    for (auto& [id, receiver] : evaluation.receivers) {
        auto existing = subscriptions_.find(id);
        std::shared_ptr<Subscription> subscription;
        if (existing != subscriptions_.end()) {
            subscription = existing->second;
        } else {
            subscription = std::make_shared<Subscription>();
            // The subscription owns the token, so the handler refers back to it weakly and does
            // not keep it alive. An event delivered while subscribing finds no action yet and is
            // ignored.
            subscription->token =
                receiver.subscribe([weakSubscription = std::weak_ptr<Subscription>(subscription)] {
                    if (auto live = weakSubscription.lock(); live && live->action) {
                        // Run from a copy, because the action may cause the stored one to be
                        // replaced or destroyed while it is still executing.
                        Action action = live->action;
                        action();
                    }
                });
        }
        subscription->action = std::move(receiver.action);
        current.emplace(id, std::move(subscription));
    }
    // Subscriptions of nodes no longer shown end here, with their tokens.
    subscriptions_ = std::move(current);
}

RenderedNode ViewGraph::renderNode(View view, const std::string& parentId, std::size_t index,
                                   bool parentEnabled, Evaluation& evaluation) {
    // A component stands for its body; its own modifiers apply to what the body gives.
    while (view.node().kind == ViewKind::Component) {
        View body = view.node().body();
        if (!view.node().modifiers.empty()) {
            // The node is copied because others may share it. The component's modifiers go last,
            // so for a single value such as lineLimit they prevail: 1 in the body and 2 on the
            // component gives 2.
            auto node = std::make_shared<ViewNode>(body.node());
            node->modifiers.insert(node->modifiers.end(), view.node().modifiers.begin(),
                                   view.node().modifiers.end());
            body = View(std::move(node));
        }
        view = std::move(body);
    }
    const ViewNode& node = view.node();

    RenderedNode rendered;
    rendered.kind = node.kind;
    // A pass of its own, because the OnAppear and OnReceive cases below record the complete id,
    // wherever the Id modifier stands in the list. Of several Id modifiers the last counts.
    std::string explicitId;
    for (const Modifier& each : node.modifiers) {
        if (const auto* identity = std::get_if<modifier::Id>(&each)) {
            explicitId = "#" + identity->id;
        }
    }
    // Under parent /0Form, the third child, a Section with id send, becomes /0Form/2Section#send.
    // A change of position, kind or explicit id therefore makes a new node, whose appear action
    // runs again.
    rendered.id = parentId + "/" + std::to_string(index) + viewKindName(node.kind) + explicitId;
    evaluation.ids.insert(rendered.id);

    bool enabled = parentEnabled;
    // Menus are rendered after the loop, so that a Disabled modifier listed after the menu still
    // reaches its items. The pointers stay valid because view holds the node throughout.
    std::vector<const std::vector<View>*> menus;
    for (const Modifier& each : node.modifiers) {
        std::visit(
            [&](const auto& applied) {
                using M = std::decay_t<decltype(applied)>;
                if constexpr (std::is_same_v<M, modifier::FontModifier>) {
                    rendered.font = applied.font;
                } else if constexpr (std::is_same_v<M, modifier::ForegroundColor>) {
                    rendered.foregroundColor = applied.color;
                } else if constexpr (std::is_same_v<M, modifier::LineLimit>) {
                    rendered.lineLimit = applied.lines;
                } else if constexpr (std::is_same_v<M, modifier::MinimumScaleFactor>) {
                    rendered.minimumScaleFactor = applied.factor;
                } else if constexpr (std::is_same_v<M, modifier::Disabled>) {
                    // Disabling only ever turns the surroundings' value off.
                    enabled = enabled && !applied.disabled;
                } else if constexpr (std::is_same_v<M, modifier::OnAppear>) {
                    rendered.hasAppearAction = true;
                    evaluation.appearActions.emplace_back(rendered.id, applied.action);
                } else if constexpr (std::is_same_v<M, modifier::OnReceive>) {
                    rendered.hasReceiveSubscription = true;
                    evaluation.receivers.emplace_back(rendered.id, applied);
                } else if constexpr (std::is_same_v<M, modifier::ContextMenu>) {
                    menus.push_back(&applied.items);
                } else if constexpr (std::is_same_v<M, modifier::NavigationTitle>) {
                    rendered.navigationTitle = strings_.resolve(applied.title);
                } else if constexpr (std::is_same_v<M, modifier::NavigationViewStyleModifier>) {
                    rendered.navigationViewStyle = applied.style;
                }
            },
            each);
    }
    rendered.isEnabled = enabled;

    switch (node.kind) {
        case ViewKind::Text:
            rendered.text = strings_.resolve(*node.text);
            break;
        case ViewKind::TextField:
            rendered.text = strings_.resolve(*node.text);
            rendered.value = node.textBinding.get();
            // A disabled field still shows its value, but without an entry here setText finds
            // nothing to write to.
            if (enabled) {
                evaluation.textBindings.emplace(rendered.id, node.textBinding);
            }
            break;
        case ViewKind::Button:
            if (enabled && node.action) {
                evaluation.tapActions.emplace(rendered.id, node.action);
            }
            break;
        case ViewKind::VStack:
            rendered.alignment = node.alignment;
            rendered.spacing = node.spacing;
            break;
        case ViewKind::Image:
            rendered.systemImageName = node.systemImageName;
            break;
        default:
            break;
    }

    auto renderAll = [&](const std::vector<View>& views, const std::string& prefix) {
        std::vector<RenderedNode> result;
        for (std::size_t child = 0; child < views.size(); ++child) {
            result.push_back(renderNode(views[child], prefix, child, enabled, evaluation));
        }
        return result;
    };
    // The prefixes keep the first header apart from the first child: /0Section/header/0Text
    // against /0Section/0Text. This order is also that of the appear actions, after the node's
    // own.
    rendered.header = renderAll(node.header, rendered.id + "/header");
    rendered.children = renderAll(node.children, rendered.id);
    rendered.footer = renderAll(node.footer, rendered.id + "/footer");
    for (const std::vector<View>* menu : menus) {
        auto items = renderAll(*menu, rendered.id + "/menu");
        rendered.contextMenu.insert(rendered.contextMenu.end(), items.begin(), items.end());
    }
    return rendered;
}

bool ViewGraph::setText(const std::string& nodeId, std::string text) {
    auto found = textBindings_.find(nodeId);
    if (found == textBindings_.end()) {
        return false;
    }
    found->second.set(std::move(text));
    return true;
}

std::optional<std::string> ViewGraph::text(const std::string& nodeId) const {
    const auto found = textBindings_.find(nodeId);
    if (found == textBindings_.end()) {
        return std::nullopt;
    }
    return found->second.get();
}

// Disabled buttons and buttons without an action were not recorded by renderNode, so they give
// false just like an unknown id.
bool ViewGraph::tap(const std::string& nodeId) {
    auto found = tapActions_.find(nodeId);
    if (found == tapActions_.end()) {
        return false;
    }
    Action action = found->second;  // The action may cause the map to change.
    action();
    return true;
}

}  // namespace corvane
