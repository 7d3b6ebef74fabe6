#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvane {

// A device token as a push names it: the bytes the push service issued, written as hex. It
// parses either case and prints lowercase, so two spellings of one token are one token.
class DeviceToken {
  public:
    // Tokens are 32 bytes today; the push service allows them to grow, so leave room.
    static constexpr std::size_t kMaxBytes = 256;

    // None unless `text` is hex of an even length: 1 to kMaxBytes bytes.
    static std::optional<DeviceToken> parse(std::string_view text);
    static DeviceToken fromBytes(std::span<const std::uint8_t> bytes);

    // Lowercase hex, two digits per byte.
    const std::string& text() const { return text_; }
    std::size_t byteCount() const { return text_.size() / 2; }

    bool operator==(const DeviceToken&) const = default;

  private:
    explicit DeviceToken(std::string text) : text_(std::move(text)) {}

    std::string text_;
};

}  // namespace corvane
