#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "expected/Expected.h"

namespace corvane {

// What the simulated phone keeps across runs, as a phone keeps its settings: its device id,
// the user's notification decision for the app, the number on the app's icon, the ring
// switch, and the pasteboard. Stored as JSON in the
// state folder, replaced atomically on every change.
class PhoneSettings {
  public:
    enum class NotificationDecision { notDetermined, allowed, denied };

    // Loads the folder's settings, or makes new ones (a new device id) when there are none or
    // `reset` is set; a file that is not what this class writes (not JSON, a member of the wrong
    // type) is reported as unreadable and replaced by new ones. Fails with a message when the
    // folder cannot be used. The file is written only when it does not already hold exactly
    // these settings: a start on a folder as corvane left it writes nothing.
    static Expected<PhoneSettings> open(const std::filesystem::path& folder, bool reset);

    const std::string& deviceId() const { return deviceId_; }
    NotificationDecision notificationDecision() const { return decision_; }
    const std::optional<std::string>& pasteboard() const { return pasteboard_; }
    std::int64_t badge() const { return badge_; }
    bool silent() const { return silent_; }

    // Each of these saves the settings at once.
    void setNotificationDecision(NotificationDecision decision);
    void setSilent(bool silent);
    // The badge changes with pushes, thousands a second in a burst, and saving flushes to disk:
    // it is saved with the next saveChanges() or save of another setting.
    void setBadge(std::int64_t badge);
    void saveChanges();
    void setPasteboard(std::string text);

  private:
    // Takes the settings from a stored file's text; false, with nothing taken, when it is not
    // an object of members of the kinds this class writes.
    bool read(const std::string& text);
    // The file's text for the settings as they are now.
    std::string text() const;
    void save();

    std::filesystem::path file_;
    std::string deviceId_;
    NotificationDecision decision_ = NotificationDecision::notDetermined;
    std::optional<std::string> pasteboard_;
    std::int64_t badge_ = 0;
    bool silent_ = false;
    bool unsaved_ = false;
};

}  // namespace corvane
