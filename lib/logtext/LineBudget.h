#pragma once

#include <chrono>
#include <cstddef>

namespace corvane::logtext {

// Limits the error lines one connection writes: at most `linesPerSecond` in any one-second
// window, then a single notice that more are suppressed, then nothing until the window ends.
// A peer that provokes errors on purpose thus costs the log a few lines a second, not one per
// frame. Not thread-safe: one per connection, used from that connection's thread.
class LineBudget {
  public:
    using Clock = std::chrono::steady_clock;

    enum class Decision {
        write,                // write the line
        writeSuppressNotice,  // write a notice that further lines are suppressed instead
        drop,                 // write nothing
    };

    static constexpr std::size_t kDefaultLinesPerSecond = 5;

    explicit LineBudget(std::size_t linesPerSecond = kDefaultLinesPerSecond)
        : linesPerSecond_(linesPerSecond) {}

    Decision next(Clock::time_point now);

  private:
    std::size_t linesPerSecond_;
    Clock::time_point windowStart_{};
    std::size_t linesInWindow_ = 0;
    bool started_ = false;
};

}  // namespace corvane::logtext
