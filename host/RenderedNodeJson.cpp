/*
 * Turns a tree of rendered nodes into nested JSON. toJson writes one node's members and passes its
 * four child lists to putChildren, which calls toJson for each child, so the recursion ends at
 * nodes without children.
 */
#include "RenderedNodeJson.h"

namespace corvane {

namespace {

const char* alignmentName(HorizontalAlignment alignment) {
    switch (alignment) {
        case HorizontalAlignment::leading:
            return "leading";
        case HorizontalAlignment::center:
            return "center";
        case HorizontalAlignment::trailing:
            return "trailing";
    }
    // Reached only by a value outside the enumerators; the switch has no default label, so
    // compilers can warn when a new enumerator lacks a case.
    return "center";
}

const char* fontName(Font font) {
    switch (font) {
        case Font::body:
            return "body";
        case Font::headline:
            return "headline";
        case Font::subheadline:
            return "subheadline";
    }
    return "body";
}

const char* colorName(Color color) {
    switch (color) {
        case Color::primary:
            return "primary";
        case Color::secondary:
            return "secondary";
        case Color::red:
            return "red";
    }
    return "primary";
}

// An empty list adds no member at all, so a reader has to take a missing list as empty. Order
// within a list is kept.
void putChildren(nlohmann::json& out, const char* name, const std::vector<RenderedNode>& nodes) {
    if (nodes.empty()) {
        return;
    }
    nlohmann::json list = nlohmann::json::array();
    for (const RenderedNode& node : nodes) {
        list.push_back(toJson(node));
    }
    out[name] = std::move(list);
}

}  // namespace

nlohmann::json toJson(const RenderedNode& node) {
    nlohmann::json out = {{"id", node.id}, {"kind", viewKindName(node.kind)}};
    // These members depend on the kind and are written even when empty: a text field with nothing
    // typed still carries "text" and "value".
    if (node.kind == ViewKind::Text || node.kind == ViewKind::TextField) {
        out["text"] = node.text;
    }
    if (node.kind == ViewKind::TextField) {
        out["value"] = node.value;
    }
    if (!node.systemImageName.empty()) {
        out["systemImage"] = node.systemImageName;
    }
    // From here on presence decides, not the value: a spacing of 0 that was set is sent, while an
    // unset one is left out.
    if (node.alignment) {
        out["alignment"] = alignmentName(*node.alignment);
    }
    if (node.spacing) {
        out["spacing"] = *node.spacing;
    }
    if (node.font) {
        out["font"] = fontName(*node.font);
    }
    if (node.foregroundColor) {
        out["color"] = colorName(*node.foregroundColor);
    }
    if (node.lineLimit) {
        out["lineLimit"] = *node.lineLimit;
    }
    if (node.minimumScaleFactor) {
        out["minimumScaleFactor"] = *node.minimumScaleFactor;
    }
    if (node.navigationTitle) {
        out["navigationTitle"] = *node.navigationTitle;
    }
    if (node.navigationViewStyle == NavigationViewStyle::stack) {
        out["navigationViewStyle"] = "stack";
    }
    // Only the disabled state is sent, so a missing "disabled" means enabled.
    if (!node.isEnabled) {
        out["disabled"] = true;
    }
    putChildren(out, "header", node.header);
    putChildren(out, "children", node.children);
    putChildren(out, "footer", node.footer);
    putChildren(out, "contextMenu", node.contextMenu);
    return out;
}

}  // namespace corvane
