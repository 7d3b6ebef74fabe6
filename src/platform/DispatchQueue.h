#pragma once

#include <chrono>
#include <compare>
#include <functional>

#include "platform/Installed.h"

namespace corvane {

// A point on the main queue's clock (the platform's DispatchTime).
struct DispatchTime {
    std::chrono::nanoseconds sinceClockStart{0};

    // The main queue's current time; a test's queue may run a virtual clock.
    static DispatchTime now();

    friend DispatchTime operator+(DispatchTime time, double seconds) {
        return {time.sinceClockStart + std::chrono::duration_cast<std::chrono::nanoseconds>(
                                           std::chrono::duration<double>(seconds))};
    }
    friend auto operator<=>(const DispatchTime&, const DispatchTime&) = default;
};

// The platform's serial queue of the main thread. Tasks run once each, one at a time, on the
// main thread, in the order submitted; a task given a deadline never runs before it.
// async and asyncAfter may be called from any thread.
class DispatchQueue {
  public:
    using Task = std::function<void()>;

    static DispatchQueue& main() { return Installed<DispatchQueue>::get(); }

    virtual ~DispatchQueue() = default;
    virtual void async(Task task) = 0;
    virtual void asyncAfter(DispatchTime deadline, Task task) = 0;
    virtual DispatchTime now() const = 0;
};

inline DispatchTime DispatchTime::now() {
    return DispatchQueue::main().now();
}

}  // namespace corvane
