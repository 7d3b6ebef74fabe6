#include "pushd/ProviderRequestHandler.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "payload/PushType.h"
#include "pushd/ApnsId.h"
#include "pushd/UnixTime.h"

namespace corvane::pushd {

namespace {

constexpr std::string_view kDevicePathPrefix = "/3/device/";
constexpr std::size_t kMaxTopicSize = 255;

// Headers the provider API reads; each may appear once.
constexpr std::array<std::string_view, 7> kSingleHeaders = {
    "authorization",   "apns-id",       "apns-topic",      "apns-push-type",
    "apns-expiration", "apns-priority", "apns-collapse-id"};

// The headers the provider API reads, found in one pass over the request's.
class Headers {
  public:
    explicit Headers(const ProviderRequest& request) {
        for (const auto& [key, value] : request.headers) {
            const auto index = indexOf(key);
            if (index == kSingleHeaders.size()) {
                continue;
            }
            if (values_[index]) {
                hasRepeats_ = true;  // the first value stays, as it is the one read
            } else {
                values_[index] = value;
            }
        }
    }

    // `name` is one of kSingleHeaders.
    std::optional<std::string_view> get(std::string_view name) const {
        return values_[indexOf(name)];
    }

    bool hasRepeats() const { return hasRepeats_; }

  private:
    static std::size_t indexOf(std::string_view name) {
        return static_cast<std::size_t>(
            std::find(kSingleHeaders.begin(), kSingleHeaders.end(), name) - kSingleHeaders.begin());
    }

    std::array<std::optional<std::string_view>, kSingleHeaders.size() + 1> values_{};
    bool hasRepeats_ = false;
};

std::optional<std::int64_t> parseUnixSeconds(std::string_view text) {
    std::int64_t value = 0;
    const auto* end = text.data() + text.size();
    // from_chars skips no spaces, takes no plus sign and reports overflow; `next` must also reach
    // the end. "0" passes, while "12x", "+5" and "-1" do not.
    const auto [next, failure] = std::from_chars(text.data(), end, value);
    if (text.empty() || failure != std::errc() || next != end || value < 0) {
        return std::nullopt;
    }
    return value;
}

// Follows the parse without building the document: a JSON object whose member "aps" (the last
// one, when the name repeats, as a parsed document would keep) is an object.
class PushPayloadCheck final : public nlohmann::json_sax<nlohmann::json> {
  public:
    bool isPushPayload() const { return topIsObject_ && apsIsObject_; }

    bool null() override { return value(false); }
    bool boolean(bool) override { return value(false); }
    bool number_integer(number_integer_t) override { return value(false); }
    bool number_unsigned(number_unsigned_t) override { return value(false); }
    bool number_float(number_float_t, const string_t&) override { return value(false); }
    bool string(string_t&) override { return value(false); }
    bool binary(binary_t&) override { return value(false); }
    bool start_object(std::size_t) override {
        if (depth_ == 0) {
            topIsObject_ = true;
        }
        value(true);
        ++depth_;
        return true;
    }
    bool key(string_t& name) override {
        nextIsAps_ = depth_ == 1 && name == "aps";
        return true;
    }
    bool end_object() override {
        --depth_;
        return true;
    }
    bool start_array(std::size_t) override {
        value(false);
        ++depth_;
        return true;
    }
    bool end_array() override {
        --depth_;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

  private:
    // A value begins at the current depth.
    bool value(bool isObject) {
        if (nextIsAps_) {
            apsIsObject_ = isObject;
            nextIsAps_ = false;
        }
        return true;
    }

    std::size_t depth_ = 0;
    bool topIsObject_ = false;
    bool nextIsAps_ = false;
    bool apsIsObject_ = false;
};

bool isPushPayload(std::string_view body) {
    PushPayloadCheck check;
    return nlohmann::json::sax_parse(body, &check) && check.isPushPayload();
}

}  // namespace

bool isPushTypeName(std::string_view name) {
    return payload::findPushType(name) != nullptr;
}

bool isTopicText(std::string_view topic) {
    if (topic.empty() || topic.size() > kMaxTopicSize) {
        return false;
    }
    return std::all_of(topic.begin(), topic.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '-' || c == '_';
    });
}

ProviderOutcome handleProviderRequest(const ProviderRequest& request,
                                      const ProviderRequestContext& context) {
    const Headers headers(request);
    ProviderOutcome outcome;
    const auto givenId = headers.get("apns-id");
    const bool idIsValid = givenId && isValidApnsId(*givenId);
    outcome.response.apnsId = std::string(idIsValid ? *givenId : context.freshApnsId);

    const auto fail = [&](int status, std::string reason) {
        outcome.response.status = status;
        outcome.response.reason = std::move(reason);
        outcome.notification.reset();
        return outcome;
    };

    if (request.method != "POST") {
        return fail(405, "MethodNotAllowed");
    }
    const std::string_view path = request.path;
    if (!path.starts_with(kDevicePathPrefix)) {
        return fail(404, "BadPath");
    }
    const auto tokenText = path.substr(kDevicePathPrefix.size());
    if (std::any_of(tokenText.begin(), tokenText.end(),
                    [](char c) { return c == '/' || c == '?' || c == '#'; })) {
        return fail(404, "BadPath");
    }
    // Known before the checks that refuse without reading it, so that a device hears of those
    // refusals of pushes aimed at it too (a backend's wrong key above all).
    if (const auto token = parseDeviceToken(tokenText)) {
        outcome.deviceToken = token->text();
    }
    if (headers.hasRepeats()) {
        return fail(400, "DuplicateHeaders");
    }

    auto authentication = authenticate(headers.get("authorization"), context.connectionToken,
                                       context.keys, context.now);
    outcome.validProviderToken = authentication.status == 200 || authentication.status == 429;
    if (authentication.status != 200) {
        outcome.providerTokenRefused = true;
        return fail(authentication.status, std::move(authentication.reason));
    }
    // A key limited to the other environment is refused as the real service does, its token
    // not taken for the connection.
    const auto* key = context.keys.find(authentication.keyId);
    const KeyScope unlimited;
    const auto& scope = key != nullptr ? key->scope : unlimited;
    if (scope.environment && *scope.environment != context.environment) {
        outcome.providerTokenRefused = true;
        return fail(403, "BadEnvironmentKeyInToken");
    }
    outcome.authenticated = true;
    outcome.acceptedToken = std::move(authentication.accepted);

    if (tokenText.empty()) {
        return fail(400, "MissingDeviceToken");
    }
    if (outcome.deviceToken.empty()) {
        return fail(400, "BadDeviceToken");
    }
    if (givenId && !idIsValid) {
        return fail(400, "BadMessageId");
    }

    const auto topic = headers.get("apns-topic");
    if (!topic) {
        return fail(400, "MissingTopic");
    }
    if (!isTopicText(*topic)) {
        return fail(400, "BadTopic");
    }

    const auto pushTypeName = headers.get("apns-push-type").value_or("alert");
    const payload::PushType* pushType = payload::findPushType(pushTypeName);
    if (pushType == nullptr) {
        return fail(400, "InvalidPushType");
    }

    std::int64_t expiration = 0;
    if (const auto text = headers.get("apns-expiration")) {
        const auto parsed = parseUnixSeconds(*text);
        if (!parsed) {
            return fail(400, "BadExpirationDate");
        }
        expiration = *parsed;
    }

    const bool background = pushType->name == "background";
    int priority = background ? 5 : 10;
    if (const auto text = headers.get("apns-priority")) {
        if (*text == "10") {
            priority = 10;
        } else if (*text == "5") {
            priority = 5;
        } else if (*text == "1") {
            priority = 1;
        } else {
            return fail(400, "BadPriority");
        }
        // A background push only wakes the app when the device sees fit; "immediately" is an
        // error for it, as on the real service.
        if (background && priority == 10) {
            return fail(400, "BadPriority");
        }
    }

    const auto collapseId = headers.get("apns-collapse-id").value_or("");
    if (collapseId.size() > kMaxCollapseIdSize) {
        return fail(400, "BadCollapseId");
    }

    if (!topic->ends_with(pushType->topicSuffix) || topic->size() == pushType->topicSuffix.size()) {
        return fail(400, "BadTopic");
    }
    const auto appTopic = topic->substr(0, topic->size() - pushType->topicSuffix.size());
    if (!scope.topics.empty() &&
        std::find(scope.topics.begin(), scope.topics.end(), appTopic) == scope.topics.end()) {
        return fail(400, "TopicDisallowed");
    }

    if (request.bodySize == 0) {
        return fail(400, "PayloadEmpty");
    }
    const auto maxPayload = pushType->name == "voip" ? kMaxVoipPayloadSize : kMaxPayloadSize;
    if (request.bodySize > maxPayload) {
        return fail(413, "PayloadTooLarge");
    }
    const bool knownPayload = !context.acceptedPayload.empty() &&
                              std::string_view(request.body) == context.acceptedPayload;
    if (!knownPayload && !isPushPayload(request.body)) {
        return fail(400, "BadPayload");
    }

    const auto* record = context.devices.find(outcome.deviceToken);
    // As on the real service, a token issued in one environment is unknown to the other.
    if (record == nullptr || record->environment != environmentName(context.environment)) {
        return fail(400, "BadDeviceToken");
    }
    // A typed push (VoIP, a Live Activity…) goes to a token registered for its typed topic, as
    // on the real service: the app's own token is not one.
    if (record->topic != *topic) {
        return fail(400, "DeviceTokenNotForTopic");
    }
    // A reset by the device, or an app removed through the testing API, is Unregistered; a token
    // expired through it is ExpiredToken. Both say since when, as the real service does.
    if (const auto removed = record->unregisteredAt ? record->unregisteredAt : record->removedAt) {
        outcome.response.timestamp = *removed;
        return fail(410, "Unregistered");
    }
    if (record->expiredAt) {
        outcome.response.timestamp = *record->expiredAt;
        return fail(410, "ExpiredToken");
    }
    outcome.virtualDevice = record->kind == TokenKind::virtualDevice;

    // The device is told the expiration as sent; pushd keeps the push 30 days at most.
    const auto nowSeconds =
        std::chrono::duration_cast<std::chrono::seconds>(context.now.time_since_epoch()).count();
    const std::int64_t storedUntil =
        expiration > nowSeconds + kMaxStorageSeconds ? nowSeconds + kMaxStorageSeconds : 0;

    outcome.notification = Notification{outcome.response.apnsId,
                                        std::string(*topic),
                                        std::string(pushType->name),
                                        priority,
                                        expiration,
                                        std::string(collapseId),
                                        request.body,
                                        unixMilliseconds(context.now),
                                        storedUntil};
    return outcome;
}

}  // namespace corvane::pushd
