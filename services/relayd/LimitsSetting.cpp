/*
 * Turns the texts of the two limit settings into values, and an address back into text for logs.
 * parseLimitsStore works from the outside in: scheme, then database, then host, then port,
 * narrowing views of the caller's text and copying the host only at the end. The first part that
 * does not fit ends the parse with a sentence instead of an address.
 */
#include "relayd/LimitsSetting.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "net/ListenAddress.h"

namespace corvane::relayd {

namespace {

constexpr std::string_view kScheme = "redis://";

// Checks characters and length only, so a dotted IPv4 address passes as well and nothing is looked
// up.
bool isHostName(std::string_view text) {
    return !text.empty() && text.size() <= 253 &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) {
               return std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_';
           });
}

// A filter, not a parse of the address; a zone suffix such as %eth0 fails because '%' is not in
// the set.
bool isIpv6Literal(std::string_view text) {
    return !text.empty() && text.size() <= 45 &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) {
               return std::isxdigit(c) != 0 || c == ':' || c == '.';
           });
}

// The number must fill the whole text: "12x" stops at 'x' and is refused, as are "-1" and an empty
// text. Five digits at most, so 99999 is the highest.
std::optional<unsigned> parseDatabase(std::string_view text) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || text.size() > 5 || error != std::errc() ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::string RedisAddress::text() const {
    const bool bracketed = host.find(':') != std::string::npos;
    return std::string(kScheme) + (bracketed ? "[" + host + "]" : host) + ":" +
           std::to_string(port) + "/" + std::to_string(database);
}

std::variant<LimitsStoreChoice, std::string> parseLimitsStore(std::string_view text) {
    if (text == "memory") {
        return LimitsStoreChoice{};
    }
    // Has to come before `quoted`, which the later messages repeat.
    if (text.find('@') != std::string_view::npos) {
        // Whatever precedes '@' may be a password: it is not repeated.
        return std::string("a redis:// address with a user or password is not supported");
    }
    const auto quoted = "'" + std::string(text) + "'";
    const auto notAnAddress =
        quoted + " is not memory or redis://HOST[:PORT][/DB] (e.g. redis://127.0.0.1:6379)";
    if (!text.starts_with(kScheme)) {
        return notAnAddress;
    }
    auto rest = text.substr(kScheme.size());
    RedisAddress address;
    // "cache:6380/2" gives database 2 and leaves "cache:6380". Without a slash the database stays
    // 0, but a slash with nothing after it is refused.
    if (const auto slash = rest.find('/'); slash != std::string_view::npos) {
        const auto database = parseDatabase(rest.substr(slash + 1));
        if (!database) {
            return quoted + ": the database after '/' is not a number";
        }
        address.database = *database;
        rest = rest.substr(0, slash);
    }
    std::string_view host = rest;
    std::optional<std::string_view> port;
    if (rest.starts_with('[')) {
        const auto closing = rest.find(']');
        if (closing == std::string_view::npos) {
            return notAnAddress;
        }
        host = rest.substr(1, closing - 1);
        const auto after = rest.substr(closing + 1);
        if (!after.empty()) {
            if (!after.starts_with(':')) {
                return notAnAddress;
            }
            port = after.substr(1);
        }
        if (!isIpv6Literal(host)) {
            return notAnAddress;
        }
    } else {
        // An IPv6 address without brackets is cut at its first colon, so "::1" leaves an empty
        // host and is refused.
        if (const auto colon = rest.find(':'); colon != std::string_view::npos) {
            host = rest.substr(0, colon);
            port = rest.substr(colon + 1);
        }
        if (!isHostName(host)) {
            return notAnAddress;
        }
    }
    if (port) {
        const auto number = net::parsePort(*port);
        if (!number || *number == 0) {
            return quoted + ": the port is not a number from 1 to 65535";
        }
        address.port = *number;
    }
    address.host = std::string(host);
    return LimitsStoreChoice{std::move(address)};
}

std::optional<LimitsFailMode> parseLimitsFail(std::string_view text) {
    if (text == "open") {
        return LimitsFailMode::open;
    }
    if (text == "closed") {
        return LimitsFailMode::closed;
    }
    return std::nullopt;
}

}  // namespace corvane::relayd
