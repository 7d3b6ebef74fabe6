#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// The page's element that carries the last message broadcast before the page was served, so
// that the page draws its first frame without waiting for its WebSocket. An HTML asset without
// it is served as it is.
inline constexpr std::string_view kPageMessageElement =
    R"(<script type="application/json" id="initial-message"></script>)";

// `page` with `message` (a JSON text) inside its message element, or nothing when the page has
// no such element. Every <, > and & of the message is written as a JSON escape, which is the
// same text to JSON and cannot end the element (</script>) or start an HTML comment in it.
std::optional<std::string> pageWithMessage(std::string_view page, std::string_view message);

}  // namespace corvane
