/*
 * Turns a page's request to send a push into a checked push, and the end of that send into the
 * page's "sent" message. Both kinds of request meet in one check: the composer's brings its own
 * headers, while a dropped file's are derived from its payload. A failed step leaves a problem in
 * the request instead of a push. The request is needed again once the send has ended, because its
 * id and file name go into the reply.
 */
#include "phone/ComposerSend.h"

#include <algorithm>
#include <cctype>

#include "payload/PushCheck.h"

namespace corvane {

namespace {

using Json = nlohmann::json;

bool isDigits(std::string_view text) {
    // all_of is true for an empty range, so emptiness needs its own test.
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string lowercase(std::string_view text) {
    std::string lower(text);
    // tolower is undefined for negative values other than EOF, so the bytes of a non-ASCII file
    // name have to pass through unsigned char.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

bool isPayloadFileName(std::string_view name) {
    const std::string lower = lowercase(name);
    return lower.ends_with(".json") || lower.ends_with(".apns");
}

// The pointer leads into `message` and lasts only as long as that does; null means there is no
// such member.
const Json* member(const Json& message, const char* name) {
    const auto found = message.find(name);
    return found != message.end() ? &*found : nullptr;
}

std::string textOr(const Json& message, const char* name, std::string fallback) {
    const Json* found = member(message, name);
    return found != nullptr && found->is_string() ? found->get<std::string>() : std::move(fallback);
}

// Checks the push as the provider API would; `request.problem` says why it cannot go.
void check(ComposerSendRequest& request, std::string_view text, std::string_view topic,
           ComposerPush headers) {
    // checkPush is not given the expiration, so it is judged here first: "1700000000" and an empty
    // text pass, "-5" and "1.5" do not.
    if (!headers.expiration.empty() && !isDigits(headers.expiration)) {
        request.problem = "the expiration must be UNIX seconds (a whole number), or none";
        return;
    }
    auto checked = payload::checkPush(text, topic,
                                      {.pushType = headers.pushType,
                                       .priority = headers.priority,
                                       .collapseId = headers.collapseId});
    if (!checked) {
        request.problem = checked.error().message;
        return;
    }
    // The headers were taken by value so that they can be completed with the compact payload and
    // moved on whole. The push is set only after the last check, so a request never holds both a
    // push and a problem.
    headers.payload = std::move(checked->json);
    request.push = std::move(headers);
}

// A file says nothing of its headers: a push with nothing to present but "content-available"
// goes as the background push it is, at the priority background pushes must have.
ComposerPush headersForFile(std::string_view text) {
    const Json payload = Json::parse(text, nullptr, false);
    const Json* aps = payload.is_object() ? member(payload, "aps") : nullptr;
    // Presence decides, not the value: {"aps":{"content-available":1}} goes as background at
    // priority 5, but adding "badge":0 makes it an alert at priority 10. Text that does not parse
    // also gets the defaults, and the check that follows judges it.
    if (aps != nullptr && aps->is_object() && aps->contains("content-available") &&
        !aps->contains("alert") && !aps->contains("badge") && !aps->contains("sound")) {
        return {.pushType = "background", .priority = 5};
    }
    return {};
}

}  // namespace

std::optional<ComposerSendRequest> composerSendRequest(std::string_view text,
                                                       std::string_view topic) {
    const Json message = Json::parse(text, nullptr, false);
    if (!message.is_object()) {
        return std::nullopt;
    }
    const std::string type = textOr(message, "type", "");
    if (type != "send" && type != "sendFile") {
        return std::nullopt;
    }
    ComposerSendRequest request;
    // Only a number goes back: the page numbers its sends.
    if (const Json* id = member(message, "id"); id != nullptr && id->is_number()) {
        request.id = *id;
    }
    if (type == "sendFile") {
        const Json* name = member(message, "name");
        const Json* fileText = member(message, "text");
        if (name == nullptr || !name->is_string() || fileText == nullptr ||
            !fileText->is_string()) {
            request.problem = "a \"sendFile\" message needs \"name\" and \"text\" as text";
            return request;
        }
        // The name is stored before its ending is tested, so that the "sent" message can name a
        // file that was turned down.
        request.fileName = name->get<std::string>();
        if (!isPayloadFileName(request.fileName)) {
            request.problem = "not a payload file: drop a .json or .apns file";
            return request;
        }
        const std::string payloadText = fileText->get<std::string>();
        check(request, payloadText, topic, headersForFile(payloadText));
        return request;
    }
    const Json* payloadText = member(message, "payload");
    if (payloadText == nullptr || !payloadText->is_string()) {
        request.problem = "a \"send\" message needs \"payload\" as text";
        return request;
    }
    const Json* priority = member(message, "priority");
    check(request, payloadText->get<std::string>(), topic,
          {.pushType = textOr(message, "pushType", "alert"),
           .priority =
               priority != nullptr && priority->is_number_integer() ? priority->get<int>() : 10,
           .collapseId = textOr(message, "collapseId", ""),
           .expiration = textOr(message, "expiration", "")});
    return request;
}

std::string composerSentMessage(const ComposerSendRequest& request, const SendOutcome& outcome) {
    // Only a status of exactly 200 is ok. A status of 400 with a reason gives ok false, the status
    // and the reason; without a status, "problem" takes their place.
    Json message{{"type", "sent"},
                 {"id", request.id},
                 {"ok", outcome.status.has_value() && *outcome.status == 200}};
    if (!request.fileName.empty()) {
        message["file"] = request.fileName;
    }
    if (outcome.status) {
        message["status"] = *outcome.status;
        if (!outcome.apnsId.empty()) {
            message["apnsId"] = outcome.apnsId;
        }
        if (!outcome.reason.empty()) {
            message["reason"] = outcome.reason;
        }
    } else {
        message["problem"] = outcome.problem;
    }
    // A file's name and a pushd answer may hold bytes that are not UTF-8; they are replaced
    // rather than ending the dump.
    return message.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace corvane
