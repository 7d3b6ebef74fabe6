#pragma once

#include <optional>

#include "platform/URL.h"

namespace corvane {

// The platform's answer metadata for any protocol. Whether an answer is an HTTP one is a
// question of its dynamic type: std::dynamic_pointer_cast<const HTTPURLResponse>(response).
class URLResponse {
  public:
    explicit URLResponse(std::optional<URL> url) : url_(std::move(url)) {}
    virtual ~URLResponse() = default;

    URLResponse(const URLResponse&) = default;
    URLResponse& operator=(const URLResponse&) = default;

    const std::optional<URL>& url() const { return url_; }

  private:
    std::optional<URL> url_;
};

}  // namespace corvane
