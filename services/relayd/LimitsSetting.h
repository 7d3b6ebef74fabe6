#pragma once

// Where relayd keeps its limits' buckets (--limits-store) and what it answers when that store
// cannot decide (--limits-fail).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace corvane::relayd {

// A Redis server: redis://HOST[:PORT][/DB]. No password: relayd sends no AUTH.
struct RedisAddress {
    std::string host;  // a name or an IP address (an IPv6 one without its brackets)
    std::uint16_t port = 6379;
    unsigned database = 0;

    // redis://HOST:PORT/DB, for logs (it never holds a secret).
    std::string text() const;
    bool operator==(const RedisAddress&) const = default;
};

enum class LimitsFailMode {
    open,    // while the shared store is unreachable, each instance limits on its own
    closed,  // while it is unreachable, sends are refused
};

// None: the buckets live in this process ("memory").
using LimitsStoreChoice = std::optional<RedisAddress>;

// "memory" or a redis:// address; otherwise why not (a sentence that never repeats a text
// holding '@', which could be a password).
std::variant<LimitsStoreChoice, std::string> parseLimitsStore(std::string_view text);

// "open" or "closed"; none otherwise.
std::optional<LimitsFailMode> parseLimitsFail(std::string_view text);

}  // namespace corvane::relayd
