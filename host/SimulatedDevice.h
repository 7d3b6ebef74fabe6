#pragma once

#include <string>
#include <utility>

#include "platform/UIDevice.h"

namespace corvane {

// The simulated phone's model and system version, as the host's options give them.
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

}  // namespace corvane
