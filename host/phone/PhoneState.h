#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace corvane {

// Which of the phone's screens is up.
enum class PhoneScreen { app, home, settings };

const char* phoneScreenName(PhoneScreen screen);

// An alert of a push, as its banner shows it.
struct PushAlert {
    std::string title;
    std::string subtitle;
    std::string body;

    bool empty() const { return title.empty() && subtitle.empty() && body.empty(); }
    friend bool operator==(const PushAlert&, const PushAlert&) = default;
};

struct Banner {
    std::uint64_t id = 0;
    PushAlert alert;

    friend bool operator==(const Banner&, const Banner&) = default;
};

// The most banners shown at once; a new one pushes the oldest out.
inline constexpr std::size_t kMaxBanners = 3;
// How long a banner stays up unless it is tapped or pushed out.
inline constexpr std::chrono::seconds kBannerLifetime{8};

// What the phone around the app shows and decides on. The app's view tree and the stored
// settings are not here: the phone only carries the tree to the page, and PhoneSettings keeps
// the settings across runs.
struct PhoneState {
    PhoneScreen screen = PhoneScreen::app;
    // The system's permission alert is up until the user answers it.
    bool permissionAlertShown = false;
    std::vector<Banner> banners;  // Newest first.
    std::uint64_t nextBannerId = 1;

    friend bool operator==(const PhoneState&, const PhoneState&) = default;
};

}  // namespace corvane
