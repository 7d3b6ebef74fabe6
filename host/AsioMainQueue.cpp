/*
 * Runs main-queue tasks on an io_context, measuring delays on a steady clock whose zero is the
 * queue's construction.
 */
#include "AsioMainQueue.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <utility>

namespace corvane {

AsioMainQueue::AsioMainQueue(boost::asio::io_context& context) : context_(context) {}

void AsioMainQueue::async(Task task) {
    boost::asio::post(context_, std::move(task));
}

// A deadline counts from start_, just as now() does: one of 250 ms fires 250 ms after
// construction, and one already past fires as soon as the context runs.
void AsioMainQueue::asyncAfter(DispatchTime deadline, Task task) {
    auto timer = std::make_shared<boost::asio::steady_timer>(
        context_, start_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                               deadline.sinceClockStart));
    // The timer keeps itself alive until it fires; a cancelled wait (shutdown) runs nothing.
    timer->async_wait([timer, task = std::move(task)](const boost::system::error_code& error) {
        if (!error) {
            task();
        }
    });
}

DispatchTime AsioMainQueue::now() const {
    return {std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                                 start_)};
}

}  // namespace corvane
