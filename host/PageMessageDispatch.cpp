/*
 * Parses a page's text into a variant and lets std::visit pick the receiver by the message's type.
 * When parsing fails, the error's `answer` decides instead: a check or a send is refused through
 * the object that would have answered it, and whatever nobody waits for ends in the log.
 */
#include "PageMessageDispatch.h"

#include <concepts>
#include <cstdio>
#include <variant>

#include "logtext/LogText.h"
#include "phone/PageMessages.h"

namespace corvane {

namespace {

// The three plain overloads win over the template for their exact types. The template's constraint
// turns a message type that has no overload and cannot make a PhoneEvent into a compile error, not
// a message silently dropped.
struct Dispatch {
    WebClientId client;
    Phone& phone;
    ComposerSender& composerSender;

    void operator()(const CheckMessage& check) const { phone.answerCheck(client, check); }
    void operator()(const SendMessage& send) const { composerSender.send(client, send); }
    void operator()(const SendFileMessage& file) const { composerSender.send(client, file); }
    // Every other message is something the user did to the phone.
    template <typename Action>
    requires std::constructible_from<PhoneEvent, Action>
    void operator()(const Action& action) const { phone.handleAction(client, PhoneEvent{action}); }
};

}  // namespace

void dispatchPageMessage(WebClientId client, std::string_view text, Phone& phone,
                         ComposerSender& composerSender) {
    auto message = parsePageMessage(text);
    if (message) {
        std::visit(Dispatch{client, phone, composerSender}, *message);
        return;
    }
    const PageMessageError& error = message.error();
    switch (error.answer) {
        case PageAnswer::checked:
            phone.refuseCheck(client, error);
            return;
        case PageAnswer::sent:
            composerSender.refuseSend(client, error);
            return;
        case PageAnswer::none:
            break;
    }
    // The reason may quote the message (its type), which the page chose.
    std::fprintf(stderr, "corvane: ignored a message from page %llu: %s\n",
                 static_cast<unsigned long long>(client),
                 logtext::escaped(error.reason, logtext::kShownMessageBytes).c_str());
}

}  // namespace corvane
