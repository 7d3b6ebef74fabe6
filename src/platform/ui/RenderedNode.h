#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/ui/View.h"

namespace corvane {

// One node of an evaluated view tree: plain data that a renderer draws and a test reads.
// Texts are resolved through the strings table; the environment's isEnabled is applied.
// The id is stable while the node is shown: it is the node's place in the tree, its kind
// and its explicit id, so a node built again at the same place keeps it.
struct RenderedNode {
    std::string id;
    ViewKind kind = ViewKind::Text;
    std::string text;   // A Text's text, a TextField's placeholder.
    std::string value;  // A TextField's current text.
    std::string systemImageName;
    std::optional<HorizontalAlignment> alignment;
    std::optional<double> spacing;
    std::optional<Font> font;
    std::optional<Color> foregroundColor;
    std::optional<int> lineLimit;
    std::optional<double> minimumScaleFactor;
    std::optional<std::string> navigationTitle;
    std::optional<NavigationViewStyle> navigationViewStyle;
    bool isEnabled = true;
    bool hasAppearAction = false;
    bool hasReceiveSubscription = false;
    std::vector<RenderedNode> children;
    std::vector<RenderedNode> header;
    std::vector<RenderedNode> footer;
    std::vector<RenderedNode> contextMenu;  // Buttons.
};

const char* viewKindName(ViewKind kind);

// Draws evaluated trees: the host draws them in a browser, tests keep them to read.
class SceneRenderer {
  public:
    virtual ~SceneRenderer() = default;
    virtual void render(const RenderedNode& root) = 0;
};

}  // namespace corvane
