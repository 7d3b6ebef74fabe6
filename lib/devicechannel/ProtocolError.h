#pragma once

#include <string>

namespace corvane::devicechannel {

// Why a text is not a message of the device channel.
struct ProtocolError {
    // The code pushd answers a device with in an "error" message ("BadTopic").
    std::string reason;
    // The same in words, for a log line ("\"topic\" is missing or not a string").
    std::string description;

    bool operator==(const ProtocolError&) const = default;
};

}  // namespace corvane::devicechannel
