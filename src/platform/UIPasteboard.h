/*
 * Writes and reads pasteboard text through the installed implementation; string() returns an
 * optional, so callers must handle having no text.
 */
#pragma once

#include <optional>
#include <string>

#include "platform/Installed.h"

namespace corvane {

class UIPasteboard {
  public:
    static UIPasteboard& generalPasteboard() { return Installed<UIPasteboard>::get(); }

    virtual ~UIPasteboard() = default;
    virtual void setString(std::string text) = 0;
    virtual std::optional<std::string> string() const = 0;
};

}  // namespace corvane
