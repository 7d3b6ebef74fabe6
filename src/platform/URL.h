#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// The platform's URL value: an absolute address that parsed, kept as the text it was formed
// from.
class URL {
  public:
    // Forms a URL from `text`, or none when the text is not a valid absolute URL by libcurl's
    // URL parser, the one the simulated phone's client sends with.
    static std::optional<URL> withString(std::string_view text);

    const std::string& absoluteString() const { return absoluteString_; }

    friend bool operator==(const URL&, const URL&) = default;

  private:
    explicit URL(std::string absoluteString) : absoluteString_(std::move(absoluteString)) {}

    std::string absoluteString_;
};

}  // namespace corvane
