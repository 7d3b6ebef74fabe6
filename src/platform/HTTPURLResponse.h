#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/HTTPHeaderFields.h"
#include "platform/URLResponse.h"

namespace corvane {

// The answer metadata of an HTTP request: the final status code and header fields.
class HTTPURLResponse final : public URLResponse {
  public:
    HTTPURLResponse(std::optional<URL> url, int statusCode, HTTPHeaderFields headerFields = {})
        : URLResponse(std::move(url)),
          statusCode_(statusCode),
          headerFields_(std::move(headerFields)) {}

    int statusCode() const { return statusCode_; }
    const HTTPHeaderFields& allHeaderFields() const { return headerFields_; }
    std::optional<std::string> value(std::string_view field) const {
        return findHTTPHeaderField(headerFields_, field);
    }

  private:
    int statusCode_;
    HTTPHeaderFields headerFields_;
};

}  // namespace corvane
