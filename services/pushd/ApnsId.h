#pragma once

#include <array>
#include <string>
#include <string_view>

namespace corvane::pushd {

// A fresh random (version 4) UUID in lowercase 8-4-4-4-12 form, as the push service makes one
// for a request that carries no apns-id.
std::string makeApnsId();

// The same id in place, for an answer's header that needs no string of its own.
using ApnsIdText = std::array<char, 36>;
ApnsIdText makeApnsIdText();
inline std::string_view textOf(const ApnsIdText& id) {
    return {id.data(), id.size()};
}

// True for a lowercase hexadecimal 8-4-4-4-12 UUID.
bool isValidApnsId(std::string_view text);

}  // namespace corvane::pushd
