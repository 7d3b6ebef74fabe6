#pragma once

#include <string>
#include <string_view>

namespace corvane::pushd {

// A fresh random (version 4) UUID in lowercase 8-4-4-4-12 form, as the push service makes one
// for a request that carries no apns-id.
std::string makeApnsId();

// True for a lowercase hexadecimal 8-4-4-4-12 UUID.
bool isValidApnsId(std::string_view text);

}  // namespace corvane::pushd
