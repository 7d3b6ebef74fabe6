#pragma once

#include <string>

namespace corvane {

// What the phone did with a push it received (updatePhone decides it).
enum class PushOutcome {
    banner,            // a banner came up (or an up banner took the new texts)
    passive,           // into the Notification Center only
    focus,             // into the Notification Center only: Focus was on
    foreground,        // the app was in front: nothing presented
    notificationsOff,  // the app's notifications are off: nothing presented
    nothing,           // a background push, or none of alert, badge and sound
    withoutAlert,      // a badge or a sound, but no alert to show
    lockScreen,        // the phone was locked: it lit the lock screen, which lists it
};

// What pushd said became of a push aimed at the phone.
enum class PushdVerdict {
    delivered,  // it came over the device channel
    expired,    // it could not wait for the phone, or waited and the phone came back too late
    replaced,   // it waited for the phone and gave way to a later push
    refused,    // the provider API refused it
};

// What finally became of a push, as the inspector shows it.
enum class PushFate {
    banner,
    passive,
    focus,
    foreground,
    notificationsOff,
    background,
    withoutAlert,
    lockScreen,
    storedThenDelivered,
    replaced,
    replacedWhileAway,
    expired,
    refused,
};

struct PushFacts {
    PushdVerdict verdict = PushdVerdict::delivered;
    // It waited in pushd while the phone was offline and came on reconnect.
    bool stored = false;
    PushOutcome outcome = PushOutcome::nothing;  // for delivered pushes
    // A later push with the same collapse id took its place in the Notification Center.
    bool replaced = false;
};

// The one fate a push shows: pushd's verdict first, then a later replacement, then the wait
// while offline, and else what the phone presented.
PushFate fateOf(const PushFacts& facts);

const char* pushFateName(PushFate fate);
const char* pushOutcomeName(PushOutcome outcome);

}  // namespace corvane
