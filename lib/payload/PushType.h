#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

namespace corvane::payload {

// One kind of push the provider API knows (`apns-push-type`).
struct PushType {
    std::string_view name;
    // What the topic carries after the app's own for this kind of push: a typed push goes to a
    // token registered for its typed topic ("dev.corvane.Corvane.voip").
    std::string_view topicSuffix;
};

// Every push type the provider API takes, in the order its documentation lists them.
inline constexpr std::array<PushType, 10> kPushTypes = {{
    {"alert", ""},
    {"background", ""},
    {"location", ".location-query"},
    {"voip", ".voip"},
    {"complication", ".complication"},
    {"fileprovider", ".pushkit.fileprovider"},
    {"mdm", ""},
    {"liveactivity", ".push-type.liveactivity"},
    {"pushtotalk", ".voip-ptt"},
    {"widgets", ".push-type.widgets"},
}};

// The push types the phone app handles, and so the only ones the page's composer offers: the
// first two of kPushTypes.
inline constexpr std::span<const PushType> kComposerPushTypes{kPushTypes.data(), 2};

// The type named `name` among `types`; none when it is not one of them.
const PushType* findPushType(std::string_view name, std::span<const PushType> types = kPushTypes);

// The names of `types` for a message, joined as "alert or background" or
// "alert, background, …, or widgets".
std::string pushTypeNames(std::span<const PushType> types, std::string_view quote = "");

}  // namespace corvane::payload
