#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/RenderedNode.h"

namespace corvane::testing {

// Keeps the last evaluated tree so that a test can read it and find controls to act on
// (through the scene's ViewGraph, by node id).
class HeadlessRenderer final : public SceneRenderer {
  public:
    void render(const RenderedNode& root) override {
        root_ = root;
        ++renderCount_;
    }

    const RenderedNode& root() const { return *root_; }
    std::size_t renderCount() const { return renderCount_; }

    // Every node, in tree order (headers before rows before footers, then menu items).
    std::vector<const RenderedNode*> nodes() const;
    // The text a button shows: its label's texts joined.
    static std::string label(const RenderedNode& node);
    // A button (context-menu items included) by its label; none when absent.
    const RenderedNode* button(std::string_view label) const;
    const RenderedNode* field(std::string_view placeholder) const;
    const RenderedNode* text(std::string_view text) const;
    // Texts of every Text node, in tree order.
    std::vector<std::string> texts() const;

  private:
    std::optional<RenderedNode> root_;
    std::size_t renderCount_ = 0;
};

}  // namespace corvane::testing
