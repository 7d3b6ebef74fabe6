/*
 * Holds submitted tasks until a test runs them, in one queue for ready tasks and another sorted by
 * deadline. Advancing the clock moves due tasks from the second to the first, and runOne takes
 * them from there. A mutex guards both queues and the clock, since tasks may arrive from other
 * threads.
 */
#include "ManualDispatchQueue.h"

#include <cassert>
#include <utility>

namespace corvane::testing {

void ManualDispatchQueue::async(Task task) {
    {
        std::lock_guard lock(mutex_);
        ready_.push_back(std::move(task));
    }
    arrived_.notify_all();
}

void ManualDispatchQueue::asyncAfter(DispatchTime deadline, Task task) {
    std::lock_guard lock(mutex_);
    // Wakes no waiter, because a delayed task becomes ready only through advance().
    delayed_.emplace(deadline, std::move(task));
}

DispatchTime ManualDispatchQueue::now() const {
    std::lock_guard lock(mutex_);
    return clock_;
}

bool ManualDispatchQueue::runOne() {
    Task task;
    {
        std::lock_guard lock(mutex_);
        if (ready_.empty()) {
            return false;
        }
        task = std::move(ready_.front());
        ready_.pop_front();
    }
    // Runs with the mutex released, so the task can itself submit work or read the clock.
    task();
    return true;
}

std::size_t ManualDispatchQueue::runUntilIdle() {
    assert(isMainThread() && "the main queue runs on the main thread only");
    std::size_t count = 0;
    while (runOne()) {
        ++count;
    }
    return count;
}

// With the clock at 0 and tasks due at 1 and 2, advance(1.5) runs the first at 1 and stops at 1.5,
// leaving the second.
std::size_t ManualDispatchQueue::advance(std::chrono::duration<double> seconds) {
    const DispatchTime target = now() + seconds.count();
    std::size_t count = runUntilIdle();
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            auto next = delayed_.begin();
            if (next == delayed_.end() || next->first > target) {
                clock_ = target;
                break;
            }
            // Set before the task runs, so now() inside it gives its deadline.
            clock_ = next->first;
            ready_.push_back(std::move(next->second));
            delayed_.erase(next);
        }
        count += runUntilIdle();
    }
    return count + runUntilIdle();
}

bool ManualDispatchQueue::waitForTask(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The condition also covers a task that arrived before the wait began.
    return arrived_.wait_for(lock, timeout, [this] { return !ready_.empty(); });
}

std::size_t ManualDispatchQueue::runNextArrival(std::chrono::milliseconds timeout) {
    return waitForTask(timeout) ? runUntilIdle() : 0;
}

std::size_t ManualDispatchQueue::pendingCount() const {
    std::lock_guard lock(mutex_);
    return ready_.size() + delayed_.size();
}

}  // namespace corvane::testing
