#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// The per-run secret that a browser must present to reach the web shell: 256 random bits as
// 64 lowercase hex digits, safe to put in a URL and in a cookie without escaping.
class WebShellSecret {
  public:
    // Nothing when OpenSSL's random generator fails.
    static std::optional<WebShellSecret> generate();

    // Compares in constant time, so that the time of a refusal tells nothing about the secret.
    bool matches(std::string_view candidate) const;

    // Only for the one address the user opens and for the cookie; never for logs.
    const std::string& text() const { return hex_; }

  private:
    explicit WebShellSecret(std::string hex) : hex_(std::move(hex)) {}

    std::string hex_;
};

}  // namespace corvane
