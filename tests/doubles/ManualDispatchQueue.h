#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/DispatchQueue.h"

namespace corvane::testing {

// A main queue that a test turns by hand, with a virtual clock that only advance() moves.
// The thread that created it is the "main thread": tasks run only there. Tasks may be
// submitted from any thread.
class ManualDispatchQueue final : public DispatchQueue {
  public:
    void async(Task task) override;
    void asyncAfter(DispatchTime deadline, Task task) override;
    DispatchTime now() const override;

    // Runs every task that is due, including those they submit; returns how many ran.
    std::size_t runUntilIdle();
    // Moves the virtual clock forward, running each delayed task at its deadline in order.
    std::size_t advance(std::chrono::duration<double> seconds);
    // Waits (really) until a task is ready to run, for completions that come from another
    // thread; false when none came within the timeout.
    bool waitForTask(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Waits for a task from another thread and runs all that are due.
    std::size_t runNextArrival(std::chrono::milliseconds timeout = std::chrono::seconds(10));

    std::size_t pendingCount() const;
    bool isMainThread() const { return std::this_thread::get_id() == mainThread_; }

  private:
    bool runOne();

    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<Task> ready_;
    std::multimap<DispatchTime, Task> delayed_;  // Equal deadlines keep submission order.
    DispatchTime clock_{};
    const std::thread::id mainThread_ = std::this_thread::get_id();
};

}  // namespace corvane::testing
