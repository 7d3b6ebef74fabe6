// What every main queue promises (platform/DispatchQueue.h), checked against the test double
// the app's tests turn by hand and against the host's queue on a real io_context: tasks run
// one at a time on the main thread only, in the order each thread submitted them, and a task
// given a deadline never runs before it.
#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "AsioMainQueue.h"
#include "ManualDispatchQueue.h"

namespace corvane {
namespace {

// Long enough for a loaded 2-core machine under ThreadSanitizer; a passing test never waits
// for it.
constexpr auto kDeadline = std::chrono::seconds(60);

// The test's thread is the main thread: it creates the queue and turns it.

// The double: a virtual clock that only the test moves.
class ManualQueueDriver {
  public:
    static constexpr bool kRealTime = false;

    DispatchQueue& queue() { return queue_; }

    // Runs ready tasks, waits for tasks from other threads and moves the virtual clock in
    // small steps, until `done` holds.
    void runUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + kDeadline;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                throw std::runtime_error("timed out turning the manual queue");
            }
            if (queue_.runUntilIdle() == 0 && !done()) {
                if (queue_.pendingCount() > 0) {
                    queue_.advance(std::chrono::milliseconds(1));
                } else {
                    queue_.waitForTask(std::chrono::milliseconds(10));
                }
            }
        }
    }

  private:
    testing::ManualDispatchQueue queue_;
};

// The host's queue: an io_context run on this thread, with the steady clock.
class AsioQueueDriver {
  public:
    static constexpr bool kRealTime = true;

    DispatchQueue& queue() { return queue_; }

    void runUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + kDeadline;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                throw std::runtime_error("timed out running the io_context");
            }
            context_.run_one_for(std::chrono::milliseconds(10));
        }
    }

  private:
    boost::asio::io_context context_;
    // Keeps run_one_for() waiting for tasks that other threads have yet to submit.
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_ =
        boost::asio::make_work_guard(context_);
    AsioMainQueue queue_{context_};
};

template <typename Driver>
class MainQueueContractTest : public ::testing::Test {
  protected:
    Driver driver;
    const std::thread::id mainThread = std::this_thread::get_id();
};

using Drivers = ::testing::Types<ManualQueueDriver, AsioQueueDriver>;
TYPED_TEST_SUITE(MainQueueContractTest, Drivers);

TYPED_TEST(MainQueueContractTest, TasksFromSeveralThreadsRunOnTheMainThreadInEachThreadsOrder) {
    constexpr int kThreads = 4;
    constexpr int kTasksPerThread = 500;
    DispatchQueue& queue = this->driver.queue();

    // Written by tasks only; a task that runs off the main thread or beside another one is a
    // data race that ThreadSanitizer reports, besides failing the checks below.
    std::vector<std::vector<int>> ranByThread(kThreads);
    int offMainThread = 0;
    int ran = 0;

    std::vector<std::thread> submitters;
    for (int submitter = 0; submitter < kThreads; ++submitter) {
        submitters.emplace_back([&, submitter] {
            for (int n = 0; n < kTasksPerThread; ++n) {
                queue.async([&, submitter, n] {
                    ranByThread[submitter].push_back(n);
                    if (std::this_thread::get_id() != this->mainThread) {
                        ++offMainThread;
                    }
                    ++ran;
                });
            }
        });
    }
    // The main thread turns the queue while the others are still submitting.
    this->driver.runUntil([&] { return ran == kThreads * kTasksPerThread; });
    for (std::thread& submitter : submitters) {
        submitter.join();
    }

    EXPECT_EQ(offMainThread, 0);
    std::vector<int> inOrder(kTasksPerThread);
    for (int n = 0; n < kTasksPerThread; ++n) {
        inOrder[n] = n;
    }
    for (int submitter = 0; submitter < kThreads; ++submitter) {
        EXPECT_EQ(ranByThread[submitter], inOrder) << "tasks of submitting thread " << submitter;
    }
}

TYPED_TEST(MainQueueContractTest, DelayedTasksRunAtOrAfterTheirDeadlinesInDeadlineOrder) {
    DispatchQueue& queue = this->driver.queue();
    struct Run {
        int delayIndex;
        DispatchTime deadline;
        DispatchTime ranAt;
        std::chrono::steady_clock::duration realWait;
        bool onMainThread;
    };
    std::vector<Run> runs;
    std::vector<std::string> order;

    // Submitted latest deadline first, and one from another thread, so that neither the order
    // of submission nor the submitting thread decides when they run.
    const double delays[] = {0.6, 0.2, 0.4};
    const auto submitted = std::chrono::steady_clock::now();
    const DispatchTime start = queue.now();
    auto submit = [&](int index) {
        const DispatchTime deadline = start + delays[index];
        queue.asyncAfter(deadline, [&, index, deadline] {
            runs.push_back({index, deadline, queue.now(),
                            std::chrono::steady_clock::now() - submitted,
                            std::this_thread::get_id() == this->mainThread});
            order.push_back("delayed " + std::to_string(index));
        });
    };
    submit(0);
    std::thread([&] { submit(1); }).join();
    submit(2);
    // Due now: it runs before every delayed task.
    queue.async([&] { order.push_back("sentinel"); });

    this->driver.runUntil([&] { return runs.size() == 3; });

    EXPECT_EQ(order, (std::vector<std::string>{"sentinel", "delayed 1", "delayed 2", "delayed 0"}));
    for (const Run& run : runs) {
        SCOPED_TRACE(::testing::Message() << "delay " << delays[run.delayIndex]);
        EXPECT_GE(run.ranAt, run.deadline) << "ran before its deadline on the queue's clock";
        EXPECT_TRUE(run.onMainThread);
        // The double's clock is virtual: no real time passes there, so only the real queue is
        // held to the wall clock.
        if constexpr (TypeParam::kRealTime) {
            EXPECT_GE(run.realWait, std::chrono::duration<double>(delays[run.delayIndex]))
                << "ran before its delay had really passed";
        }
    }
}

}  // namespace
}  // namespace corvane
