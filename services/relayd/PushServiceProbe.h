#pragma once

#include <string>

namespace corvane::relayd {

// Whether the push service answered an HTTP request over relayd's connection to it (any
// status will do: it shows the connection is usable), and if not, why.
struct PushServiceProbe {
    bool usable = false;
    std::string problem;  // the transport's words when not usable
};

}  // namespace corvane::relayd
