#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "devicechannel/ServiceMessages.h"
#include "phone/PhoneState.h"

namespace corvane {

// What a push asks the phone to present, read from its payload the way the platform reads it
// for an app with no notification handlers. Whether it is presented at all (the app in the
// foreground, notifications turned off) is for updatePhone to decide.
struct PushPresentation {
    PushAlert alert;  // Empty: no banner and no Notification Center entry.
    std::string threadId;
    std::string collapseId;
    InterruptionLevel level = InterruptionLevel::active;
    bool sound = false;
    // The critical-sound object: with the app's critical-alert permission it sounds through
    // the ring switch and Focus; without it, it is an ordinary sound.
    bool criticalSound = false;
    // The sound object's `volume`, from 0 to 1: the tone's loudness.
    double volume = 1.0;
    std::optional<std::int64_t> badge;  // Absent: the badge stays; 0 removes it.

    // A background push, or one with none of alert, badge and sound, presents nothing.
    bool presentsNothing() const { return alert.empty() && !sound && !badge; }
    friend bool operator==(const PushPresentation&, const PushPresentation&) = default;
};

// `aps.alert` as a text (the body) or an object of title, subtitle and body, each of which
// its `-loc-key` and `-loc-args` replace (see LocalizedText.h); `aps.badge`, `aps.sound` (a
// name, "default", or the critical-sound object with its `volume`), `aps.thread-id`,
// `aps.interruption-level`. A member of the wrong kind is ignored; a background push presents
// nothing. Whether its interruption level and critical sound apply (the critical-alert
// permission, Focus, the ring switch) is for updatePhone to decide too.
PushPresentation presentationOf(const devicechannel::PushMessage& push);

}  // namespace corvane
