#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::logtext {

// How much of an outside text a log line shows by default.
inline constexpr std::size_t kDefaultShownBytes = 128;
// How much of a longer text made to be read whole (an error message, a log line) it shows.
inline constexpr std::size_t kShownMessageBytes = 256;
// How much of a file path it shows.
inline constexpr std::size_t kShownPathBytes = 512;

// `text`, which came from outside the program (a client, a peer, a file), as it may appear in a
// log line: printable ASCII stays as it is, a backslash becomes "\\", and every other byte
// (control characters, DEL, every byte of 0x80 and above) becomes "\xHH". So the line stays one
// line, a terminal sees no control sequence, and each byte can be read back. At most `limit`
// bytes of the text are shown; a longer one ends in "...(N more bytes)". An empty text is "-".
std::string escaped(std::string_view text, std::size_t limit = kDefaultShownBytes);

// The same for a text that is one field of a line whose fields are separated by spaces (an
// access log's path): a space becomes "\x20" too, so that the text stays one field.
std::string escapedField(std::string_view text, std::size_t limit = kDefaultShownBytes);

}  // namespace corvane::logtext
