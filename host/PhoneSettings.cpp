/*
 * Turns the phone's state into JSON text and back, and keeps that text in phone.json. open()
 * builds the object: it reads the file through read(), fills in a device id if there is none, and
 * writes only if text() differs from what was on disk. After that the setters change members and
 * call save(), which writes the whole state again, while setBadge() only marks it unsaved for a
 * later save. read() and text() have to agree on member names and on what an absent member means,
 * since a file passes through both on each start.
 */
#include "PhoneSettings.h"

#include <openssl/rand.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

#include "AtomicFile.h"
#include "logtext/LogText.h"
#include "text/Hex.h"

namespace corvane {

namespace {

// These words are the stored form that read() compares against, so changing one here makes
// existing files read back as notDetermined.
const char* decisionName(PhoneSettings::NotificationDecision decision) {
    switch (decision) {
        case PhoneSettings::NotificationDecision::allowed:
            return "allowed";
        case PhoneSettings::NotificationDecision::denied:
            return "denied";
        case PhoneSettings::NotificationDecision::notDetermined:
            break;
    }
    return "notDetermined";
}

// Makes an id from 16 random bytes. A failed generator gives nullopt, which open() turns into an
// error, so that a phone does not start with predictable bytes as its id.
std::optional<std::string> newDeviceId() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        return std::nullopt;
    }
    return text::lowerHex(bytes);
}

// The member `name` of `stored`: absent is fine (nullopt), a text is its value, anything else
// makes the file unreadable (false).
bool readText(const nlohmann::json& stored, const char* name, std::optional<std::string>& value) {
    const auto found = stored.find(name);
    if (found == stored.end()) {
        return true;
    }
    if (!found->is_string()) {
        return false;
    }
    value = found->get<std::string>();
    return true;
}

// The member `name` of `stored` when it is a whole number of at least 0 (absent is fine).
bool readCount(const nlohmann::json& stored, const char* name, std::int64_t& value) {
    const auto found = stored.find(name);
    if (found == stored.end()) {
        return true;
    }
    // A number written 3.0 is a float and is refused. An integer above the int64 range does not
    // get through either: converted, it turns negative.
    if (!found->is_number_integer() || found->get<std::int64_t>() < 0) {
        return false;
    }
    value = found->get<std::int64_t>();
    return true;
}

// An absent member leaves `value` alone, so the default the caller put there stands. The numbers 0
// and 1 are not taken as flags.
bool readFlag(const nlohmann::json& stored, const char* name, bool& value) {
    const auto found = stored.find(name);
    if (found == stored.end()) {
        return true;
    }
    if (!found->is_boolean()) {
        return false;
    }
    value = found->get<bool>();
    return true;
}

// The options by the names of the platform's UNAuthorizationOptions.
struct OptionName {
    const char* name;
    bool NotificationOptions::*option;
};
// Writing and reading share this table, so a new option needs one entry here to be both stored and
// recognised.
constexpr OptionName kOptionNames[] = {{"alert", &NotificationOptions::alert},
                                       {"badge", &NotificationOptions::badge},
                                       {"sound", &NotificationOptions::sound},
                                       {"criticalAlert", &NotificationOptions::criticalAlert}};

// The names come out in table order, so equal options give equal text, which open() relies on when
// it compares with the file.
nlohmann::json optionsJson(const NotificationOptions& options) {
    nlohmann::json names = nlohmann::json::array();
    for (const auto& [name, option] : kOptionNames) {
        if (options.*option) {
            names.push_back(name);
        }
    }
    return names;
}

// A list of option names (absent is none). A name this phone does not know is passed over: a
// later one may know more options.
bool readOptions(const nlohmann::json& stored, const char* name, NotificationOptions& value) {
    const auto found = stored.find(name);
    if (found == stored.end()) {
        return true;
    }
    if (!found->is_array()) {
        return false;
    }
    // Collected apart from `value`, so a list such as ["alert", 3] is refused without having
    // changed anything.
    NotificationOptions options;
    for (const auto& entry : *found) {
        if (!entry.is_string()) {
            return false;
        }
        for (const auto& [known, option] : kOptionNames) {
            if (entry.get_ref<const std::string&>() == known) {
                options.*option = true;
            }
        }
    }
    value = options;
    return true;
}

}  // namespace

bool PhoneSettings::read(const std::string& text) {
    // With exceptions off, broken JSON gives a discarded value, which is not an object and so
    // fails the next check.
    const auto stored = nlohmann::json::parse(text, nullptr, false);
    if (!stored.is_object()) {
        return false;
    }
    // What these locals start with is what an absent member means: an app without "appInstalled"
    // counts as installed, and -1 stands for no removal waiting.
    std::optional<std::string> deviceId;
    std::optional<std::string> decision;
    std::optional<std::string> pasteboard;
    NotificationOptions requested;
    NotificationOptions granted;
    std::int64_t badge = 0;
    bool silent = false;
    bool locked = false;
    bool installed = true;
    std::int64_t removedAt = -1;
    bool focus = false;
    if (!readText(stored, "deviceId", deviceId) || !readText(stored, "notifications", decision) ||
        !readOptions(stored, "requestedOptions", requested) ||
        !readOptions(stored, "grantedOptions", granted) ||
        !readText(stored, "pasteboard", pasteboard) || !readCount(stored, "badge", badge) ||
        !readFlag(stored, "silent", silent) || !readFlag(stored, "locked", locked) ||
        !readFlag(stored, "appInstalled", installed) ||
        !readCount(stored, "removalToDeliver", removedAt) || !readFlag(stored, "focus", focus)) {
        return false;
    }
    // Members are assigned only from here on, once all the checks have passed, so a refused file
    // leaves the object as it was.
    requestedOptions_ = requested;
    grantedOptions_ = granted;
    badge_ = badge;
    silent_ = silent;
    locked_ = locked;
    appInstalled_ = installed;
    // readCount() refuses negative numbers, so -1 can only mean absent, while a stored 0 is still
    // a time.
    removalToDeliver_ = removedAt >= 0 ? std::optional(removedAt) : std::nullopt;
    focus_ = focus;
    deviceId_ = deviceId.value_or("");
    // Any other text, or none, counts as undecided and does not make the file unreadable.
    decision_ = decision == "allowed"  ? NotificationDecision::allowed
                : decision == "denied" ? NotificationDecision::denied
                                       : NotificationDecision::notDetermined;
    pasteboard_ = std::move(pasteboard);
    return true;
}

Expected<PhoneSettings> PhoneSettings::open(const std::filesystem::path& folder, bool reset) {
    std::error_code code;
    std::filesystem::create_directories(folder, code);
    if (code) {
        return Unexpected{
            Error{"cannot create the state folder " + folder.string() + ": " + code.message()}};
    }
    PhoneSettings settings;
    settings.file_ = folder / "phone.json";
    std::string stored;
    // On a reset `stored` stays empty, so the comparison below differs and the old file is
    // replaced.
    if (!reset) {
        std::ifstream input(settings.file_);
        if (input) {
            std::stringstream text;
            text << input.rdbuf();
            stored = text.str();
            if (!settings.read(stored)) {
                std::fprintf(
                    stderr, "corvane: %s is unreadable; starting afresh\n",
                    logtext::escaped(settings.file_.string(), logtext::kShownPathBytes).c_str());
                // The fresh object has no path, so it is set again before save() needs it.
                settings = PhoneSettings{};
                settings.file_ = folder / "phone.json";
            }
        }
    }
    if (settings.deviceId_.empty()) {
        auto id = newDeviceId();
        if (!id) {
            return Unexpected{Error{"the random generator failed"}};
        }
        settings.deviceId_ = std::move(*id);
    }
    // Rewriting an unchanged file would cost a flush to disk on every start.
    if (settings.text() != stored) {
        settings.save();
    }
    return settings;
}

void PhoneSettings::setNotificationDecision(NotificationDecision decision) {
    decision_ = decision;
    save();
}

void PhoneSettings::setNotificationDecision(NotificationDecision decision,
                                            const NotificationOptions& requested,
                                            const NotificationOptions& granted) {
    decision_ = decision;
    requestedOptions_ = requested;
    grantedOptions_ = granted;
    save();
}

void PhoneSettings::setFocus(bool on) {
    focus_ = on;
    save();
}

void PhoneSettings::setBadge(std::int64_t badge) {
    badge_ = badge;
    unsaved_ = true;
}

void PhoneSettings::saveChanges() {
    // A save by another setter since the last setBadge() has already written the badge, and then
    // nothing is left to do.
    if (unsaved_) {
        save();
    }
}

void PhoneSettings::setSilent(bool silent) {
    silent_ = silent;
    save();
}

void PhoneSettings::setLocked(bool locked) {
    locked_ = locked;
    save();
}

void PhoneSettings::setPasteboard(std::string text) {
    pasteboard_ = std::move(text);
    save();
}

void PhoneSettings::setAppRemoved(std::int64_t atMs) {
    appInstalled_ = false;
    decision_ = NotificationDecision::notDetermined;
    requestedOptions_ = {};
    grantedOptions_ = {};
    badge_ = 0;
    // Removed at 1000, installed again and removed at 5000 before delivery, the app still has 1000
    // waiting.
    if (!removalToDeliver_) {
        removalToDeliver_ = atMs;
    }
    save();
}

void PhoneSettings::setAppInstalled() {
    // A removal still waiting is left in place, so installing again does not cancel its delivery.
    appInstalled_ = true;
    save();
}

void PhoneSettings::setRemovalDelivered() {
    if (removalToDeliver_) {
        removalToDeliver_.reset();
        save();
    }
}

std::string PhoneSettings::text() const {
    nlohmann::json stored = {{"deviceId", deviceId_},
                             {"notifications", decisionName(decision_)},
                             {"requestedOptions", optionsJson(requestedOptions_)},
                             {"grantedOptions", optionsJson(grantedOptions_)},
                             {"badge", badge_},
                             {"silent", silent_},
                             {"focus", focus_},
                             {"locked", locked_},
                             {"appInstalled", appInstalled_}};
    // Unset optionals are left out, not written as null, which readText() and readCount() would
    // refuse.
    if (pasteboard_) {
        stored["pasteboard"] = *pasteboard_;
    }
    if (removalToDeliver_) {
        stored["removalToDeliver"] = *removalToDeliver_;
    }
    // Invalid UTF-8, as a pasteboard text may hold, is written as replacement characters; the
    // default handler would throw. The object keeps its keys sorted, so the same settings give the
    // same text.
    return stored.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

void PhoneSettings::save() {
    // The text holds all settings, so a waiting badge goes out with whichever change is saved.
    unsaved_ = false;
    if (!writeAtomically(file_, text())) {
        std::fprintf(stderr, "corvane: cannot save %s\n", file_.c_str());
    }
}

}  // namespace corvane
