/*
 * Loads a payload from a file or standard input into memory, passes the text to checkPayload, and
 * puts the source's name in front of any message that comes back.
 */
#include "payload/PayloadFile.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

namespace corvane::payload {

namespace {

// Far more than any payload: a file this big is not one, and is not read to its end.
constexpr std::size_t kMaxFileBytes = 1024 * 1024;

Expected<std::string> readAtMost(std::istream& input, const std::string& name) {
    // Asks for one byte more than the limit, so that a file of exactly 1048576 bytes can be told
    // from a longer one.
    std::string text(kMaxFileBytes + 1, '\0');
    input.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A file shorter than the buffer sets the end and fail bits, which is the normal case here;
    // only the bad bit means that reading itself broke.
    if (input.bad()) {
        return Unexpected{Error{"cannot read " + name}};
    }
    text.resize(static_cast<std::size_t>(input.gcount()));
    if (text.size() > kMaxFileBytes) {
        return Unexpected{
            Error{name + " is over " + std::to_string(kMaxFileBytes) + " bytes: not a payload"}};
    }
    return text;
}

}  // namespace

Expected<Payload> readPayloadFile(const std::filesystem::path& file, std::string_view topic) {
    const bool fromStandardInput = file == "-";
    const std::string name = fromStandardInput ? "standard input" : file.string();
    // Needs some value to start with; whichever branch reads the input replaces it.
    Expected<std::string> text = Unexpected{Error{}};
    if (fromStandardInput) {
        text = readAtMost(std::cin, name);
    } else {
        std::error_code error;
        // A missing path gives false here instead of throwing, and opening it below then reports
        // the reason.
        if (std::filesystem::is_directory(file, error)) {
            return Unexpected{Error{"cannot read " + name + ": it is a folder"}};
        }
        std::ifstream input(file, std::ios::binary);
        if (!input) {
            return Unexpected{Error{"cannot read " + name + ": " + std::strerror(errno)}};
        }
        text = readAtMost(input, name);
    }
    if (!text) {
        return Unexpected{text.error()};
    }
    auto payload = checkPayload(*text, topic);
    if (!payload) {
        return Unexpected{Error{name + ": " + payload.error().message}};
    }
    return payload;
}

}  // namespace corvane::payload
