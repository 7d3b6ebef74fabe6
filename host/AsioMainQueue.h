#pragma once

#include <boost/asio/io_context.hpp>
#include <chrono>

#include "platform/DispatchQueue.h"

namespace corvane {

// The main queue on the main thread's io_context: async is post, asyncAfter a steady_timer.
// Tasks may be submitted from any thread; they run where io_context::run() runs.
class AsioMainQueue final : public DispatchQueue {
  public:
    explicit AsioMainQueue(boost::asio::io_context& context);

    void async(Task task) override;
    void asyncAfter(DispatchTime deadline, Task task) override;
    DispatchTime now() const override;

  private:
    boost::asio::io_context& context_;
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace corvane
