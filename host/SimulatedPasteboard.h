#pragma once

#include <optional>
#include <string>
#include <utility>

#include "Phone.h"
#include "PhoneSettings.h"
#include "platform/UIPasteboard.h"

namespace corvane {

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
