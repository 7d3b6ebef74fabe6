/*
 * Gives the device's system version and model as text, through whichever implementation is
 * installed when currentDevice() is called.
 */
#pragma once

#include <string>

#include "platform/Installed.h"

namespace corvane {

class UIDevice {
  public:
    static UIDevice& currentDevice() { return Installed<UIDevice>::get(); }

    virtual ~UIDevice() = default;
    virtual std::string systemVersion() const = 0;   // "17.2"
    virtual std::string localizedModel() const = 0;  // "iPhone"
};

}  // namespace corvane
