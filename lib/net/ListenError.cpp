/*
 * Words a ListenError as one line: a phrase for the failed step, the endpoint, then the system's
 * message.
 */
#include "net/ListenError.h"

#include <string>

namespace corvane::net {

std::string listenErrorText(const ListenError& error) {
    const auto step = [&] {
        switch (error.step) {
            case ListenError::Step::open:
                return "cannot open a socket for";
            case ListenError::Step::configure:
                return "cannot set up";
            case ListenError::Step::bind:
                return "cannot bind";
            case ListenError::Step::listen:
                // The listen step leaves the switch for the return below it, which also gives the
                // lambda a result on every path.
                break;
        }
        return "cannot listen on";
    }();
    return std::string(step) + " " + error.endpoint.address().to_string() + ":" +
           std::to_string(error.endpoint.port()) + ": " + error.code.message();
}

}  // namespace corvane::net
