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

}  // namespace corvane
