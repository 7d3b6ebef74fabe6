/*
 * Stands in for the device and the pasteboard with values held in memory. A test chooses the model
 * and version, and the device counts how often they are read.
 */
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "platform/UIDevice.h"
#include "platform/UIPasteboard.h"

namespace corvane::testing {

class FakeDevice final : public UIDevice {
  public:
    FakeDevice(std::string model = "iPhone", std::string version = "17.2")
        : model_(std::move(model)), version_(std::move(version)) {}
    std::string systemVersion() const override {
        ++versionReads;
        return version_;
    }
    std::string localizedModel() const override {
        ++modelReads;
        return model_;
    }
    // Leaves the read counts alone, so reads before and after a change add up.
    void set(std::string model, std::string version) {
        model_ = std::move(model);
        version_ = std::move(version);
    }
    // Mutable because the const getters count their own calls.
    mutable int versionReads = 0;
    mutable int modelReads = 0;

  private:
    std::string model_;
    std::string version_;
};

class FakePasteboard final : public UIPasteboard {
  public:
    void setString(std::string text) override { content_ = std::move(text); }
    std::optional<std::string> string() const override { return content_; }

  private:
    // Empty until the first setString, which differs from holding an empty string.
    std::optional<std::string> content_;
};

}  // namespace corvane::testing
