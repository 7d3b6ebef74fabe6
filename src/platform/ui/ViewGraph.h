#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/ui/LocalizedStringKey.h"
#include "platform/ui/RenderedNode.h"
#include "platform/ui/State.h"
#include "platform/ui/View.h"

namespace corvane {

// A shown scene: owns its state storage, evaluates its content into a RenderedNode tree,
// hands that to the renderer, runs the tree's triggers, and takes the user's input.
// Everything happens on the main queue. Evaluation follows every state write and every
// will-change signal of a state object, in a main-queue task of its own, at most one per turn.
class ViewGraph : public std::enable_shared_from_this<ViewGraph> {
  public:
    static std::shared_ptr<ViewGraph> create(std::function<View()> content,
                                             const StringsTable& strings, SceneRenderer& renderer);
    ViewGraph(const ViewGraph&) = delete;
    ViewGraph& operator=(const ViewGraph&) = delete;
    ~ViewGraph();

    // Evaluates and draws the scene at once, then runs the appear actions.
    void show();
    // Takes the scene off screen: its subscriptions end and its state is forgotten.
    void remove();
    void setNeedsEvaluation();

    // Input, by node id of the last drawn tree; false when no such enabled control exists.
    bool setText(const std::string& nodeId, std::string text);
    bool tap(const std::string& nodeId);
    // A text field's text as its binding holds it now, even before the next evaluation draws
    // it; none when no such field was drawn.
    std::optional<std::string> text(const std::string& nodeId) const;

    const RenderedNode* root() const { return root_ ? &*root_ : nullptr; }
    std::size_t evaluationCount() const { return evaluationCount_; }

  private:
    struct Subscription;
    struct Evaluation;

    ViewGraph(std::function<View()> content, const StringsTable& strings, SceneRenderer& renderer);
    void evaluate();
    RenderedNode renderNode(View view, const std::string& parentId, std::size_t index,
                            bool parentEnabled, Evaluation& evaluation);
    void updateSubscriptions(Evaluation& evaluation);

    std::function<View()> content_;
    const StringsTable& strings_;
    SceneRenderer& renderer_;
    std::unique_ptr<StateStorage> storage_;
    std::optional<RenderedNode> root_;
    std::set<std::string> shownIds_;
    std::map<std::string, Action> tapActions_;
    std::map<std::string, Binding<std::string>> textBindings_;
    std::map<std::string, std::shared_ptr<Subscription>> subscriptions_;
    bool shown_ = false;
    bool evaluationScheduled_ = false;
    std::size_t evaluationCount_ = 0;
};

}  // namespace corvane
