#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "curl/Failure.h"
#include "expected/Expected.h"

namespace corvane::push {

// Where pushd's testing API is and how to be let in.
struct ApiEndpoint {
    std::string baseUrl;                     // "http://127.0.0.1:2199", no trailing path
    std::optional<std::string> bearerToken;  // from --api-token-file
};

struct ApiRequest {
    std::string method;                              // "GET", "POST", "DELETE"
    std::string target;                              // "/v1/devices?…", already escaped
    std::optional<std::string> body = std::nullopt;  // JSON; none sends no body
    // How long the whole exchange may take (a long poll waits for its own time-out first).
    std::chrono::seconds timeout{60};
};

struct ApiAnswer {
    long status = 0;
    std::string body;
};

// One blocking HTTP/1.1 exchange with the testing API; the failure when no answer came.
Expected<ApiAnswer, curl::Failure> callApi(const ApiEndpoint& endpoint, const ApiRequest& request);

// `text` escaped for a path segment or a query value.
std::string escapedForUrl(const std::string& text);

}  // namespace corvane::push
