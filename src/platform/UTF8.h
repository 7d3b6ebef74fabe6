#pragma once

#include <optional>
#include <string>

#include "platform/Foundation.h"

namespace corvane {

// The text that `bytes` encode as UTF-8, or none when they are not well-formed UTF-8
// (overlong forms, surrogates and code points past U+10FFFF included).
std::optional<std::string> decodeUTF8(const Data& bytes);

}  // namespace corvane
