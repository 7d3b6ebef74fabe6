#pragma once

#include <filesystem>

#include "expected/Expected.h"
#include "payload/PayloadCheck.h"

namespace corvane::payload {

// Reads a payload file ("-" is standard input) and checks it for `topic` (checkPayload). The
// error names the file.
Expected<Payload> readPayloadFile(const std::filesystem::path& file, std::string_view topic);

}  // namespace corvane::payload
