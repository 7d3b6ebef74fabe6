/*
 * Reads from a push's JSON payload what it asks the phone to present. presentationOf finds `aps`
 * and hands it to one reader for each part; the readers look values up through member and
 * textMember, which answer null for what is absent or of the wrong kind, so each falls back to its
 * own default and the rest of the push still counts. Nothing is kept between calls, and the
 * phone's state plays no part.
 */
#include "phone/PushPresentation.h"

#include <algorithm>
#include <limits>

#include "phone/LocalizedText.h"

namespace corvane {

namespace {

using PayloadJson = nlohmann::ordered_json;

// Null also when `object` is not an object, so callers may pass any JSON value unchecked. The
// result points into `object` and must not outlive it.
const PayloadJson* member(const PayloadJson& object, const char* name) {
    if (!object.is_object()) {
        return nullptr;
    }
    const auto found = object.find(name);
    return found != object.end() ? &*found : nullptr;
}

const std::string* textMember(const PayloadJson& object, const char* name) {
    const PayloadJson* found = member(object, name);
    return found != nullptr && found->is_string() ? found->get_ptr<const std::string*>() : nullptr;
}

// One of the alert's texts: its localized form when the key is a text, else the plain one.
std::string alertText(const PayloadJson& alert, const char* plain, const char* key,
                      const char* args) {
    // The key wins even when a plain text stands beside it. Arguments go on as they are, whatever
    // their kind; only absent ones become an empty array.
    if (const std::string* format = textMember(alert, key)) {
        const PayloadJson* arguments = member(alert, args);
        return localizedText(*format, arguments != nullptr ? *arguments : PayloadJson::array());
    }
    const std::string* text = textMember(alert, plain);
    return text != nullptr ? *text : std::string();
}

PushAlert alertOf(const PayloadJson& aps) {
    const PayloadJson* alert = member(aps, "alert");
    if (alert == nullptr) {
        return {};
    }
    if (alert->is_string()) {
        return {.title = "", .subtitle = "", .body = alert->get<std::string>()};
    }
    // An alert that is neither text nor object, say a number, gets here too: member finds nothing
    // in it, and the three texts stay empty.
    return {.title = alertText(*alert, "title", "title-loc-key", "title-loc-args"),
            .subtitle = alertText(*alert, "subtitle", "subtitle-loc-key", "subtitle-loc-args"),
            .body = alertText(*alert, "body", "loc-key", "loc-args")};
}

std::optional<std::int64_t> badgeOf(const PayloadJson& aps) {
    const PayloadJson* badge = member(aps, "badge");
    // A fraction, or a 3.0, is not an integer to the library and leaves the badge as it is.
    if (badge == nullptr || !badge->is_number_integer()) {
        return std::nullopt;
    }
    // Parsed integers without a minus sign are held as unsigned. One above the signed maximum,
    // such as 9223372036854775808, would turn negative in the result, so it counts as absent.
    if (badge->is_number_unsigned()) {
        const auto count = badge->get<std::uint64_t>();
        return count <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? std::optional<std::int64_t>(count)
                   : std::nullopt;
    }
    const auto count = badge->get<std::int64_t>();
    return count >= 0 ? std::optional<std::int64_t>(count) : std::nullopt;
}

// A volume that is not a number is ignored (the sound plays at 1, as without one), as any
// member of the wrong kind is; a number outside 0 to 1 is clamped into it: the sender asked
// for the loudest or the softest sound, and gets it.
double volumeOf(const PayloadJson& sound) {
    const PayloadJson* volume = member(sound, "volume");
    if (volume == nullptr || !volume->is_number()) {
        return 1.0;
    }
    return std::clamp(volume->get<double>(), 0.0, 1.0);
}

// The match is exact: "Passive" or an unknown level is active, as an absent one is.
InterruptionLevel levelOf(const PayloadJson& aps) {
    const std::string* level = textMember(aps, "interruption-level");
    if (level == nullptr) {
        return InterruptionLevel::active;
    }
    if (*level == "passive") {
        return InterruptionLevel::passive;
    }
    if (*level == "time-sensitive") {
        return InterruptionLevel::timeSensitive;
    }
    if (*level == "critical") {
        return InterruptionLevel::critical;
    }
    return InterruptionLevel::active;
}

}  // namespace

PushPresentation presentationOf(const devicechannel::PushMessage& push) {
    const PayloadJson* aps = member(push.payload.object(), "aps");
    // The default presentation presents nothing, so a background push stays silent even when its
    // `aps` has an alert.
    if (aps == nullptr || !aps->is_object() || push.pushType == "background") {
        return {};
    }
    PushPresentation presentation;
    presentation.alert = alertOf(*aps);
    presentation.badge = badgeOf(*aps);
    if (const PayloadJson* sound = member(*aps, "sound")) {
        if (sound->is_string()) {
            // Any name but an empty one counts as a sound; it is not looked up here.
            presentation.sound = !sound->get_ref<const std::string&>().empty();
        } else if (sound->is_object()) {
            const std::string* name = textMember(*sound, "name");
            presentation.sound = name != nullptr && !name->empty();
            const PayloadJson* critical = member(*sound, "critical");
            // Only the integer 1 makes a sound critical, not `true` or 1.0, and an object without
            // a name has no sound to be critical.
            presentation.criticalSound = presentation.sound && critical != nullptr &&
                                         critical->is_number_integer() &&
                                         critical->get<std::int64_t>() == 1;
            presentation.volume = volumeOf(*sound);
        }
    }
    if (const std::string* thread = textMember(*aps, "thread-id")) {
        presentation.threadId = *thread;
    }
    presentation.level = levelOf(*aps);
    // Taken from the push itself, not from its payload.
    presentation.collapseId = push.collapseId;
    return presentation;
}

}  // namespace corvane
