/*
 * Wraps a cancel function so that it runs at most once, whether through an explicit call,
 * destruction or replacement by move assignment; a default-made token does nothing.
 */
#pragma once

#include <functional>
#include <utility>

namespace corvane {

// A subscription's token: the subscription ends when the token is cancelled or destroyed.
class AnyCancellable {
  public:
    AnyCancellable() = default;
    explicit AnyCancellable(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    // The exchange leaves the source empty, so its destructor won't end the subscription that
    // moved here.
    AnyCancellable(AnyCancellable&& other) noexcept : cancel_(std::exchange(other.cancel_, {})) {}
    AnyCancellable& operator=(AnyCancellable&& other) noexcept {
        if (this != &other) {
            cancel();
            cancel_ = std::exchange(other.cancel_, {});
        }
        return *this;
    }
    AnyCancellable(const AnyCancellable&) = delete;
    AnyCancellable& operator=(const AnyCancellable&) = delete;
    ~AnyCancellable() { cancel(); }

    void cancel() {
        // Emptied before the call, so a repeated or nested cancel finds nothing to run.
        if (auto cancel = std::exchange(cancel_, {})) {
            cancel();
        }
    }

  private:
    std::function<void()> cancel_;
};

}  // namespace corvane
