#pragma once

#include <nghttp2/nghttp2.h>

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace corvane::http2 {

// A header field to submit. nghttp2 copies names and values (no NO_COPY flag), so they need only
// live through the submit call; the casts only satisfy its C signature.
inline nghttp2_nv header(std::string_view name, std::string_view value) {
    return nghttp2_nv{reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                      reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(),
                      value.size(), NGHTTP2_NV_FLAG_NONE};
}

// The bytes of a name or value that a header callback is given.
inline std::string_view text(const std::uint8_t* bytes, std::size_t length) {
    return {reinterpret_cast<const char*>(bytes), length};
}

// The number in a :status field; none when it is not one.
inline std::optional<unsigned> statusOf(std::string_view value) {
    unsigned status = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), status);
    if (error != std::errc{} || end != value.data() + value.size()) {
        return std::nullopt;
    }
    return status;
}

}  // namespace corvane::http2
