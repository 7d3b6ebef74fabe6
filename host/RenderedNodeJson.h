#pragma once

#include <nlohmann/json.hpp>

#include "platform/ui/RenderedNode.h"

namespace corvane {

// The evaluated view tree as the browser draws it. Members that hold their default are left
// out, so the message stays small.
nlohmann::json toJson(const RenderedNode& node);

}  // namespace corvane
