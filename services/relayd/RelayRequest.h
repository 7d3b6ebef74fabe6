#pragma once

// The app's send request (POST /push/send with {"title","subTitle","deviceToken"}) and the
// alert push it turns into. Pure functions, so every rule is testable without sockets.

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "relayd/RelayAnswer.h"

namespace corvane::relayd {

inline constexpr std::string_view kSendPath = "/push/send";
// Larger bodies are refused with 413 before they are read.
inline constexpr std::size_t kMaxRequestBodyBytes = 16 * 1024;
// The push service refuses larger alert payloads; relayd refuses them first.
inline constexpr std::size_t kMaxPayloadBytes = 4096;

// An alert push ready for the provider API.
struct Push {
    std::string deviceToken;  // lowercase hex
    std::string payload;      // {"aps":{"alert":{...}}}
};

// Either the answer to give at once (the request is refused and nothing is sent), or the push
// to forward.
using RequestVerdict = std::variant<RelayAnswer, Push>;

RequestVerdict examineRelayRequest(std::string_view method, std::string_view target,
                                   std::string_view body);

// {"aps":{"alert":{"title":title,"subtitle":subtitle}}}
std::string alertPayload(std::string_view title, std::string_view subtitle);

}  // namespace corvane::relayd
