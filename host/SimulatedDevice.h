#pragma once

#include <string>
#include <utility>

#include "Phone.h"
#include "PhoneSettings.h"
#include "platform/UIDevice.h"
#include "platform/UIPasteboard.h"

namespace corvane {

class SimulatedDevice final : public UIDevice {
  public:
    SimulatedDevice(std::string model, std::string systemVersion)
        : model_(std::move(model)), systemVersion_(std::move(systemVersion)) {}
    std::string systemVersion() const override { return systemVersion_; }
    std::string localizedModel() const override { return model_; }

  private:
    std::string model_;
    std::string systemVersion_;
};

// The general pasteboard: kept with the phone's settings and shown in the browser.
class SimulatedPasteboard final : public UIPasteboard {
  public:
    SimulatedPasteboard(PhoneSettings& settings, Phone& phone)
        : settings_(settings), phone_(phone) {}
    void setString(std::string text) override {
        settings_.setPasteboard(std::move(text));
        phone_.pasteboardChanged();
    }
    std::optional<std::string> string() const override { return settings_.pasteboard(); }

  private:
    PhoneSettings& settings_;
    Phone& phone_;
};

}  // namespace corvane
