#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::metrics {

// A label value taken from outside text (a reason a peer sent): letters and digits only, at
// most kMaxLabelTokenBytes of them. Anything else becomes "other" and an empty text "none", so
// that a peer can neither invent many series nor smuggle characters into the exposition.
inline constexpr std::size_t kMaxLabelTokenBytes = 64;
std::string labelToken(std::string_view text);

}  // namespace corvane::metrics
