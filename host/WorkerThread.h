#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <functional>
#include <thread>

namespace corvane {

// One background thread that runs what is posted to it, in order: the simulated platform's
// own thread, on which notification-center completions run as they would on a phone, and the
// thread of a file written in the background (BackgroundFileWriter).
class WorkerThread {
  public:
    WorkerThread();
    ~WorkerThread();  // Runs what was posted, then joins.
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    void post(std::function<void()> work);

  private:
    boost::asio::io_context context_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::thread thread_;
};

}  // namespace corvane
