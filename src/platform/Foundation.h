#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace corvane {

// The platform's byte buffer (NSData).
using Data = std::vector<std::uint8_t>;

// The platform's error value: a domain, a code and a text meant for people.
struct NSError {
    std::string domain;
    long code = 0;
    std::string localizedDescription;
};

}  // namespace corvane
