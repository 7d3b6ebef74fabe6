#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace corvane::pushd::testing {

struct ProviderCall {
    std::string method = "POST";
    std::string path;
    std::vector<std::string> headers;  // "name: value"
    std::string body;
};

struct ProviderAnswer {
    CURLcode result = CURLE_OK;
    long status = 0;
    long httpVersion = 0;
    std::string apnsId;
    std::string body;

    // The body's "reason", or "" when there is none.
    std::string reason() const;
    nlohmann::json json() const;
};

// A provider API client over libcurl: every call of one client goes over one HTTP/2
// connection (kept by its multi handle), as a relay's would; the test CA is the only anchor.
class ProviderClient {
  public:
    ProviderClient(std::uint16_t port, std::filesystem::path caFile);
    ~ProviderClient();
    ProviderClient(const ProviderClient&) = delete;
    ProviderClient& operator=(const ProviderClient&) = delete;

    ProviderAnswer call(const ProviderCall& call);
    // All calls at once, multiplexed; answers in the calls' order.
    std::vector<ProviderAnswer> callAll(const std::vector<ProviderCall>& calls);
    // Sends `total` calls made by `makeCall(index)` keeping `inFlight` of them open at once,
    // the next one starting as soon as an answer is in, as a busy relay does. `onAnswer` sees
    // each answer with its call's index. False when a call failed below HTTP.
    bool callContinuously(int total, int inFlight, const std::function<ProviderCall(int)>& makeCall,
                          const std::function<void(int, const ProviderAnswer&)>& onAnswer);
    // Connections opened so far.
    long connectionsOpened() const { return connectionsOpened_; }

    // One call over HTTP/1.1 on a connection of its own.
    static ProviderAnswer callOverHttp1(std::uint16_t port, const std::filesystem::path& caFile,
                                        const ProviderCall& call);

  private:
    std::uint16_t port_;
    std::filesystem::path caFile_;
    CURLM* multi_;
    long connectionsOpened_ = 0;
};

// A POST of `payload` to the device token with the standard headers of an alert push.
ProviderCall alertPush(const std::string& deviceToken, const std::string& providerToken,
                       const std::string& payload = R"({"aps":{"alert":{"title":"Hello"}}})");

}  // namespace corvane::pushd::testing
