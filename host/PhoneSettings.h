#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "expected/Expected.h"
#include "phone/PhoneState.h"

namespace corvane {

// What the simulated phone keeps across runs, as a phone keeps its settings: its device id,
// the user's notification decision for the app with the options the app asked for and was
// granted, the number on the app's icon, the ring switch, Focus, whether it is locked, the
// pasteboard, whether the app is on the phone, and a removal the push service has not heard of
// yet. Stored as JSON in the state folder, replaced atomically on every change.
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
    const NotificationOptions& requestedOptions() const { return requestedOptions_; }
    const NotificationOptions& grantedOptions() const { return grantedOptions_; }
    const std::optional<std::string>& pasteboard() const { return pasteboard_; }
    std::int64_t badge() const { return badge_; }
    bool silent() const { return silent_; }
    bool locked() const { return locked_; }
    bool appInstalled() const { return appInstalled_; }
    // When the app was removed (UNIX milliseconds), while the push service has not retired its
    // token yet.
    std::optional<std::int64_t> removalToDeliver() const { return removalToDeliver_; }
    bool focus() const { return focus_; }

    // Each of these saves the settings at once. A decision without options keeps those there
    // are.
    void setNotificationDecision(NotificationDecision decision);
    void setNotificationDecision(NotificationDecision decision,
                                 const NotificationOptions& requested,
                                 const NotificationOptions& granted);
    void setSilent(bool silent);
    void setLocked(bool locked);
    void setFocus(bool on);
    // The badge changes with pushes, thousands a second in a burst, and saving flushes to disk:
    // it is saved with the next saveChanges() or save of another setting.
    void setBadge(std::int64_t badge);
    void saveChanges();
    void setPasteboard(std::string text);
    // The app is gone at `atMs`, and its notification decision and badge with it; the removal
    // waits for the push service. Of two removals it has not heard of, the first is kept: the
    // token it retires was the first install's, and a later install offline had none.
    void setAppRemoved(std::int64_t atMs);
    void setAppInstalled();
    // The push service retired the removed app's token.
    void setRemovalDelivered();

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
    NotificationOptions requestedOptions_;
    NotificationOptions grantedOptions_;
    std::optional<std::string> pasteboard_;
    std::int64_t badge_ = 0;
    bool silent_ = false;
    bool locked_ = false;
    bool appInstalled_ = true;
    std::optional<std::int64_t> removalToDeliver_;
    bool focus_ = false;
    bool unsaved_ = false;
};

}  // namespace corvane
