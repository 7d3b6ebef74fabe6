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
    // find() of anything but an object finds nothing.
    const auto aps = payload.find("aps");
    if (aps != payload.end() && aps->is_object() && aps->contains("content-available") &&
        !aps->contains("alert") && !aps->contains("badge") && !aps->contains("sound")) {
        return {.pushType = "background", .priority = 5};
    }
    return {};
}

}  // namespace

ComposerSendRequest composerSendRequest(const SendMessage& send, std::string_view topic) {
    ComposerSendRequest request{.id = send.id};
    check(request, send.payload, topic,
          {.pushType = send.pushType,
           .priority = send.priority,
           .collapseId = send.collapseId,
           .expiration = send.expiration});
    return request;
}

ComposerSendRequest composerSendRequest(const SendFileMessage& file, std::string_view topic) {
    ComposerSendRequest request{.id = file.id, .fileName = file.name};
    if (!isPayloadFileName(request.fileName)) {
        request.problem = "not a payload file: drop a .json or .apns file";
        return request;
    }
    check(request, file.text, topic, headersForFile(file.text));
    return request;
}

ComposerSendRequest composerSendRequest(const PageMessageError& error) {
    return {.id = error.id, .problem = error.reason};
}

}  // namespace corvane
