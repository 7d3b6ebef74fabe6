#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// The composer's "check" message from the page (host/README.md): the payload as typed and the
// push's headers. The answer, a "checked" message for that page alone, carries the message's
// "id" back so the page can drop answers to older text, and either the payload's size once
// compact or what is wrong with it. The rules are lib/payload's, so that the page, a payload
// file and corvane-push all judge a push alike.
//
// Returns no answer for a message of another type.
std::optional<std::string> composerCheckAnswer(std::string_view message, std::string_view topic);

}  // namespace corvane
