#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/Foundation.h"
#include "platform/HTTPHeaderFields.h"
#include "platform/URL.h"

namespace corvane {

// Seconds, as the platform counts time intervals.
using TimeInterval = double;

// The platform's HTTP request value: where, how, which header fields and which body.
class URLRequest {
  public:
    // How a request may use cached answers. The client keeps no cache, so both policies load
    // from the network; the value travels with the request as the caller set it.
    enum class CachePolicy : unsigned {
        useProtocolCachePolicy = 0,
        reloadIgnoringLocalCacheData = 1,
    };

    explicit URLRequest(URL url, CachePolicy cachePolicy = CachePolicy::useProtocolCachePolicy,
                        TimeInterval timeoutInterval = 60.0);

    const URL& url() const { return url_; }
    CachePolicy cachePolicy() const { return cachePolicy_; }
    // The longest time the transfer may stay idle before it fails with a time-out.
    TimeInterval timeoutInterval() const { return timeoutInterval_; }

    const std::string& httpMethod() const { return httpMethod_; }
    void setHTTPMethod(std::string method) { httpMethod_ = std::move(method); }

    // Each field holds exactly one value: adding a field that is already there (names compare
    // case-insensitively) replaces its value and keeps its place.
    void addValue(std::string value, std::string_view field);
    std::optional<std::string> value(std::string_view field) const;
    // The fields in the order they were first added.
    const HTTPHeaderFields& allHTTPHeaderFields() const { return headerFields_; }

    const std::optional<Data>& httpBody() const { return httpBody_; }
    void setHTTPBody(std::optional<Data> body) { httpBody_ = std::move(body); }

  private:
    URL url_;
    CachePolicy cachePolicy_;
    TimeInterval timeoutInterval_;
    std::string httpMethod_ = "GET";
    HTTPHeaderFields headerFields_;
    std::optional<Data> httpBody_;
};

}  // namespace corvane
