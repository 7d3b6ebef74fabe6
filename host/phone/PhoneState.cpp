/*
 * Gives the phone's enums the texts that its messages carry. The switches have no default, so a
 * compiler can warn of an enumerator left out; a value without a case falls through to "app" or
 * "active".
 */
#include "phone/PhoneState.h"

namespace corvane {

const char* phoneScreenName(PhoneScreen screen) {
    switch (screen) {
        case PhoneScreen::app:
            return "app";
        case PhoneScreen::home:
            return "home";
        case PhoneScreen::settings:
            return "settings";
    }
    return "app";
}

const char* interruptionLevelName(InterruptionLevel level) {
    switch (level) {
        case InterruptionLevel::passive:
            return "passive";
        case InterruptionLevel::active:
            return "active";
        case InterruptionLevel::timeSensitive:
            return "time-sensitive";
        case InterruptionLevel::critical:
            return "critical";
    }
    return "active";
}

}  // namespace corvane
