/*
 * Runs posted work on one thread driven by an io_context, which the work guard keeps running while
 * the queue is empty.
 */
#include "WorkerThread.h"

#include <boost/asio/post.hpp>
#include <cstdio>
#include <exception>

namespace corvane {

WorkerThread::WorkerThread()
    : work_(boost::asio::make_work_guard(context_)), thread_([this] { context_.run(); }) {}

WorkerThread::~WorkerThread() {
    // Dropping the guard lets run() return once the queue is drained; otherwise join would wait
    // forever.
    work_.reset();
    thread_.join();
}

void WorkerThread::post(std::function<void()> work) {
    boost::asio::post(context_, [work = std::move(work)] {
        try {
            // An exception leaving the handler would escape run() and end the process.
            work();
        } catch (const std::exception& error) {
            std::fprintf(stderr, "corvane: platform worker: %s\n", error.what());
        }
    });
}

}  // namespace corvane
