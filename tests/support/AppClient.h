#pragma once

#include <filesystem>
#include <string>

#include <curl/curl.h>

namespace corvane::test {

struct AppResponse {
    CURLcode result = CURLE_OK;
    long status = 0;
    std::string body;
    std::string headers;
    long newConnections = 0;  // connections opened for this request
};

// Sends requests as the app does (libcurl, its two header fields, TLS verified against the
// local CA), reusing its connection between requests.
class AppClient {
  public:
    explicit AppClient(const std::filesystem::path& caFile);
    ~AppClient();
    AppClient(const AppClient&) = delete;
    AppClient& operator=(const AppClient&) = delete;

    AppResponse send(const std::string& method, const std::string& url, const std::string& body);
    AppResponse post(const std::string& url, const std::string& body) {
        return send("POST", url, body);
    }

  private:
    CURL* easy_;
    curl_slist* headers_ = nullptr;
};

std::string sendBody(const std::string& title, const std::string& subtitle,
                     const std::string& deviceToken);

}  // namespace corvane::test
