/*
 * Searches the last rendered tree for the nodes a test wants. The lookups flatten the tree through
 * nodes() and scan the list, so the first match in tree order wins and a null pointer means no
 * match. Returned pointers refer into the stored tree, so they must be looked up again after
 * another render.
 */
#include "HeadlessRenderer.h"

namespace corvane::testing {

namespace {

// Adds a node before its descendants; the order of the groups in the loop is what defines tree
// order for the lookups.
void collect(const RenderedNode& node, std::vector<const RenderedNode*>& out) {
    out.push_back(&node);
    for (const auto* group : {&node.header, &node.children, &node.footer, &node.contextMenu}) {
        for (const RenderedNode& child : *group) {
            collect(child, out);
        }
    }
}

}  // namespace

std::vector<const RenderedNode*> HeadlessRenderer::nodes() const {
    std::vector<const RenderedNode*> out;
    // Before the first render there is no tree, so the list is empty and lookups find nothing.
    if (root_) {
        collect(*root_, out);
    }
    return out;
}

std::string HeadlessRenderer::label(const RenderedNode& node) {
    std::string joined;
    // Looks at direct children only; text nested deeper doesn't become part of the label.
    for (const RenderedNode& child : node.children) {
        if (child.kind == ViewKind::Text) {
            joined += child.text;
        }
    }
    return joined;
}

const RenderedNode* HeadlessRenderer::button(std::string_view wanted) const {
    for (const RenderedNode* node : nodes()) {
        if (node->kind == ViewKind::Button && label(*node) == wanted) {
            return node;
        }
    }
    return nullptr;
}

const RenderedNode* HeadlessRenderer::field(std::string_view placeholder) const {
    for (const RenderedNode* node : nodes()) {
        if (node->kind == ViewKind::TextField && node->text == placeholder) {
            return node;
        }
    }
    return nullptr;
}

const RenderedNode* HeadlessRenderer::text(std::string_view wanted) const {
    for (const RenderedNode* node : nodes()) {
        if (node->kind == ViewKind::Text && node->text == wanted) {
            return node;
        }
    }
    return nullptr;
}

std::vector<std::string> HeadlessRenderer::texts() const {
    std::vector<std::string> out;
    for (const RenderedNode* node : nodes()) {
        if (node->kind == ViewKind::Text) {
            out.push_back(node->text);
        }
    }
    return out;
}

}  // namespace corvane::testing
