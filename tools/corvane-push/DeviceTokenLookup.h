#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "expected/Expected.h"

namespace corvane::push {

// The device token that pushd issued to `deviceId` for `topic` and that is still in force, from
// the token file in pushd's state folder (its --state-dir); why there is none otherwise.
Expected<std::string> deviceTokenFor(const std::filesystem::path& pushdStateDir,
                                     std::string_view deviceId, std::string_view topic);

}  // namespace corvane::push
