#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane::relayd {

// Where the push service listens, from relayd's https://HOST[:PORT] setting.
struct PushServiceAddress {
    std::string host;       // a name or an IP address, without an IPv6 address's brackets
    std::string port;       // 443 when the setting names none
    std::string authority;  // HOST[:PORT] as written, for :authority
    bool hostIsAddress = false;

    // None when `url` is not https://HOST[:PORT].
    static std::optional<PushServiceAddress> parse(std::string_view url);
};

}  // namespace corvane::relayd
