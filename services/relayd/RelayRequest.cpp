/*
 * Decides whether an app's request may become a push, without any I/O. Checks run from cheapest to
 * dearest, and the first that fails sets the status and reason of the refusal. A request that
 * passes them yields a Push holding the parsed token's text and the finished alert JSON.
 */
#include "relayd/RelayRequest.h"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>
#include "payload/DeviceToken.h"

namespace corvane::relayd {

namespace {

using nlohmann::json;

// Without a '?', find gives npos and substr keeps the whole target; "/a?b=1" gives "/a".
std::string_view pathOf(std::string_view target) {
    return target.substr(0, target.find('?'));
}

// The reason when `member` is absent or not a string; none when it is a string.
std::string_view checkStringMember(const json& object, const char* member, std::string_view missing,
                                   std::string_view notString) {
    const auto found = object.find(member);
    if (found == object.end()) {
        return missing;
    }
    if (!found->is_string()) {
        return notString;
    }
    return {};
}

}  // namespace

std::string alertPayload(std::string_view title, std::string_view subtitle) {
    const json payload = {{"aps", {{"alert", {{"title", title}, {"subtitle", subtitle}}}}}};
    // With the replace handler, bad UTF-8 from a caller becomes U+FFFD, where the default handler
    // would throw.
    return payload.dump(-1, ' ', false, json::error_handler_t::replace);
}

RequestVerdict examineRelayRequest(std::string_view method, std::string_view target,
                                   std::string_view body) {
    if (pathOf(target) != kSendPath) {
        return RelayAnswer::refused(404, "NotFound");
    }
    if (method != "POST") {
        return RelayAnswer::refused(405, "MethodNotAllowed");
    }
    // Checked before parsing, so an oversized body costs no parse.
    if (body.size() > kMaxRequestBodyBytes) {
        return RelayAnswer::refused(413, "RequestTooLarge");
    }
    // The parser refuses bad UTF-8 too, so every text below is valid UTF-8.
    const json request = json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (request.is_discarded()) {
        return RelayAnswer::refused(400, "MalformedJson");
    }
    if (!request.is_object()) {
        return RelayAnswer::refused(400, "BodyNotAnObject");
    }
    // The order here decides which reason is given when several members are wrong. A JSON null
    // counts as present but not a string.
    for (const auto& [member, missing, notString] :
         {std::tuple{"title", "MissingTitle", "TitleNotAString"},
          std::tuple{"subTitle", "MissingSubTitle", "SubTitleNotAString"},
          std::tuple{"deviceToken", "MissingDeviceToken", "DeviceTokenNotAString"}}) {
        if (const auto reason = checkStringMember(request, member, missing, notString);
            !reason.empty()) {
            return RelayAnswer::refused(400, reason);
        }
    }
    // On a const json, operator[] requires the key to exist; the loop above ensures that, and
    // get_ref's string type too.
    const auto& title = request["title"].get_ref<const std::string&>();
    const auto& subtitle = request["subTitle"].get_ref<const std::string&>();
    const auto& deviceToken = request["deviceToken"].get_ref<const std::string&>();

    // "No Token" (what the app sends before it has a token) ends here.
    const auto token = DeviceToken::parse(deviceToken);
    if (!token) {
        return RelayAnswer::refused(400, "BadDeviceToken");
    }
    // One empty text is accepted, both are not.
    if (title.empty() && subtitle.empty()) {
        return RelayAnswer::refused(400, "EmptyNotification");
    }
    Push push{token->text(), alertPayload(title, subtitle)};
    // Measured on the serialized JSON, so escapes count, as do the 44 bytes around the two texts.
    if (push.payload.size() > kMaxPayloadBytes) {
        return RelayAnswer::refused(413, "PayloadTooLarge");
    }
    return push;
}

}  // namespace corvane::relayd
