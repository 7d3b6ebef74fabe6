#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <utility>

namespace corvane::devicechannel {

// A push's payload, a JSON object. Its text is what goes on the device channel, byte for byte
// as the provider sent it. A payload read from a message also holds the object, parsed once as
// the message was decoded, its members in the order they came; one made from a text alone
// (pushd's, on its way out) holds none.
class Payload {
  public:
    Payload() = default;
    Payload(std::string text) : text_(std::move(text)) {}
    Payload(const char* text) : text_(text) {}
    // The object with its compact text.
    explicit Payload(nlohmann::ordered_json object);

    const std::string& text() const { return text_; }
    bool empty() const { return text_.empty(); }
    // Null when the payload was made from a text, or is empty.
    const nlohmann::ordered_json& object() const { return object_; }

    // Two payloads are the same when their texts are.
    bool operator==(const Payload& other) const { return text_ == other.text_; }

  private:
    std::string text_;
    nlohmann::ordered_json object_;
};

}  // namespace corvane::devicechannel
