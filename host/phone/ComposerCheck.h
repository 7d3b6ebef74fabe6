#pragma once

#include <string_view>

#include "phone/HostMessages.h"
#include "phone/PageMessages.h"

namespace corvane {

// The answer to the composer's "check": the message's id, so that the page can drop answers to
// older text, and either the payload's size once compact or what is wrong with it. The rules are
// lib/payload's, so that the page, a payload file and corvane-push all judge a push alike.
CheckedMessage composerCheckAnswer(const CheckMessage& check, std::string_view topic);
// The answer to a "check" whose members are wrong (PageAnswer::checked): the reason is its
// problem.
CheckedMessage composerCheckAnswer(const PageMessageError& error);

}  // namespace corvane
