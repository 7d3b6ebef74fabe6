/*
 * Boils the facts gathered about one push down to the single fate shown for it, and gives fates
 * and outcomes their text names. The functions read nothing but their argument, so a fate can be
 * worked out afresh whenever a fact changes.
 */
#include "phone/PushFate.h"

namespace corvane {

PushFate fateOf(const PushFacts& facts) {
    switch (facts.verdict) {
        case PushdVerdict::refused:
            return PushFate::refused;
        case PushdVerdict::expired:
            return PushFate::expired;
        case PushdVerdict::replaced:
            return PushFate::replacedWhileAway;
        case PushdVerdict::delivered:
            break;
    }
    // Only delivered pushes get this far. Order matters: a push that was stored, then replaced,
    // reads as replaced; testing stored first would hide the replacement.
    if (facts.replaced) {
        return PushFate::replaced;
    }
    if (facts.stored) {
        return PushFate::storedThenDelivered;
    }
    switch (facts.outcome) {
        case PushOutcome::banner:
            return PushFate::banner;
        case PushOutcome::passive:
            return PushFate::passive;
        case PushOutcome::focus:
            return PushFate::focus;
        case PushOutcome::foreground:
            return PushFate::foreground;
        case PushOutcome::notificationsOff:
            return PushFate::notificationsOff;
        // PushFacts starts out with this outcome, so a delivered push also reads as background
        // until its outcome is recorded.
        case PushOutcome::nothing:
            return PushFate::background;
        case PushOutcome::withoutAlert:
            return PushFate::withoutAlert;
        case PushOutcome::lockScreen:
            return PushFate::lockScreen;
    }
    // Reached only with a value outside the enumerators; running off the end would be undefined
    // behaviour.
    return PushFate::background;
}

const char* pushFateName(PushFate fate) {
    switch (fate) {
        case PushFate::banner:
            return "banner";
        case PushFate::passive:
            return "passive";
        case PushFate::focus:
            return "focus";
        case PushFate::foreground:
            return "foreground";
        case PushFate::notificationsOff:
            return "notificationsOff";
        case PushFate::background:
            return "background";
        case PushFate::withoutAlert:
            return "withoutAlert";
        case PushFate::lockScreen:
            return "lockScreen";
        // Shorter than its enumerator, so the text can't be derived from the enumerator's name.
        case PushFate::storedThenDelivered:
            return "stored";
        case PushFate::replaced:
            return "replaced";
        case PushFate::replacedWhileAway:
            return "replacedWhileAway";
        case PushFate::expired:
            return "expired";
        case PushFate::refused:
            return "refused";
    }
    return "background";
}

// Each text equals the one pushFateName gives for the matching fate: nothing yields "background",
// as does a delivered push with that outcome that was neither stored nor replaced.
const char* pushOutcomeName(PushOutcome outcome) {
    switch (outcome) {
        case PushOutcome::banner:
            return "banner";
        case PushOutcome::passive:
            return "passive";
        case PushOutcome::focus:
            return "focus";
        case PushOutcome::foreground:
            return "foreground";
        case PushOutcome::notificationsOff:
            return "notificationsOff";
        case PushOutcome::nothing:
            return "background";
        case PushOutcome::withoutAlert:
            return "withoutAlert";
        case PushOutcome::lockScreen:
            return "lockScreen";
    }
    return "background";
}

}  // namespace corvane
