/*
 * Runs curl transfers on one thread that owns them from submission to completion. submit puts a
 * transfer in handedOver_ under the mutex and wakes the thread; run takes the waiting batch, adds
 * it to the multi handle, drives curl, completes what is done and sleeps until there is more. stop
 * sets a flag that run reads at the top of each round, and cancelAll then ends what is left. start
 * must succeed first, since it makes the multi handle and the thread.
 */
#include "curl/Loop.h"

#include <curl/curl.h>

#include <cstdio>
#include <exception>

namespace corvane::curl {

namespace {

// How long one wait may last when curl has no timer of its own running; submissions and stop()
// wake the wait at once, so an idle loop sleeps instead of coming round.
constexpr int longestIdleWaitMilliseconds = 60'000;

}  // namespace

Loop::GlobalInit::GlobalInit() : succeeded(curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK) {}

Loop::GlobalInit::~GlobalInit() {
    // curl_global_cleanup must pair with a successful curl_global_init. globalInit_ is declared
    // before multi_, so the multi handle is gone by the time this runs.
    if (succeeded) {
        curl_global_cleanup();
    }
}

void Loop::MultiCleanup::operator()(void* multi) const noexcept {
    curl_multi_cleanup(multi);
}

Expected<std::unique_ptr<Loop>> Loop::start(Settings settings) {
    std::unique_ptr<Loop> loop(new Loop(std::move(settings)));
    if (!loop->globalInit_.succeeded) {
        return Unexpected{Error{"libcurl could not be initialised"}};
    }
    loop->multi_.reset(curl_multi_init());
    CURLM* multi = loop->multi_.get();
    if (multi == nullptr) {
        return Unexpected{Error{"libcurl could not make a multi handle"}};
    }
    const Settings& chosen = loop->settings_;
    if (chosen.maximumIdleConnections) {
        curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, *chosen.maximumIdleConnections);
    }
    if (chosen.multiplexHttp2) {
        curl_multi_setopt(multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    }
    if (chosen.maximumConnectionsPerHost) {
        curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, *chosen.maximumConnectionsPerHost);
    }
    // The thread starts last, once the options are set on the multi handle. It holds the plain
    // pointer, which stays valid when the unique_ptr moves to the caller.
    Loop* running = loop.get();
    loop->thread_ = std::thread([running] { running->run(); });
    return loop;
}

Loop::Loop(Settings settings) : settings_(std::move(settings)) {}

Loop::~Loop() {
    stop();
}

void Loop::submit(std::unique_ptr<Transfer> transfer) {
    {
        const std::lock_guard lock(mutex_);
        if (!stopping_) {
            handedOver_.push_back(std::move(transfer));
            curl_multi_wakeup(multi_.get());
            return;
        }
    }
    // Dropped here, outside the lock: the transfer completes as cancelled on this thread.
    transfer.reset();
}

void Loop::stop() {
    std::call_once(stopOnce_, [this] {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        // When start failed early there is no thread, and perhaps no multi handle to wake.
        if (thread_.joinable()) {
            curl_multi_wakeup(multi_.get());
            thread_.join();
        }
    });
}

void Loop::run() noexcept {
    while (true) {
        try {
            std::vector<std::unique_ptr<Transfer>> handedOver;
            {
                const std::lock_guard lock(mutex_);
                if (stopping_) {
                    break;
                }
                // Emptying the queue by a swap keeps the lock short: set-ups and completions run
                // without it, and may call submit themselves.
                handedOver.swap(handedOver_);
            }
            startHandedOver(std::move(handedOver));
            int stillRunning = 0;
            curl_multi_perform(multi_.get(), &stillRunning);
            finishDone();
            // A wake-up sent before this call is remembered by curl and ends the wait at once, so
            // a transfer submitted after the swap is not left waiting.
            curl_multi_poll(multi_.get(), nullptr, 0,
                            running_.empty()
                                ? longestIdleWaitMilliseconds
                                : static_cast<int>(settings_.longestRunningWait.count()),
                            nullptr);
        } catch (const std::exception& exception) {
            std::fprintf(stderr, "%s: the curl loop failed: %s\n", settings_.name.c_str(),
                         exception.what());
        }
    }
    cancelAll();
}

void Loop::startHandedOver(std::vector<std::unique_ptr<Transfer>> handedOver) {
    for (std::unique_ptr<Transfer>& transfer : handedOver) {
        if (auto started = transfer->start(); !started) {
            transfer->fail(std::move(started).error());
            continue;
        }
        void* easy = transfer->handle();
        if (curl_multi_add_handle(multi_.get(), easy) != CURLM_OK) {
            transfer->fail(Failure{FailureKind::other, "could not start the request"});
            continue;
        }
        running_.emplace(easy, std::move(transfer));
    }
}

void Loop::finishDone() {
    int messagesLeft = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_.get(), &messagesLeft)) {
        if (message->msg != CURLMSG_DONE) {
            continue;
        }
        CURL* easy = message->easy_handle;
        const CURLcode result = message->data.result;
        // The message does not outlive this removal, so the handle and result were copied out
        // first.
        curl_multi_remove_handle(multi_.get(), easy);
        const auto found = running_.find(easy);
        if (found == running_.end()) {
            continue;
        }
        // Taken out of the map before its completion runs; the transfer and its easy handle are
        // destroyed at the end of this round.
        const std::unique_ptr<Transfer> transfer = std::move(found->second);
        running_.erase(found);
        transfer->finish(result);
    }
}

void Loop::cancelAll() noexcept {
    for (auto& [easy, transfer] : running_) {
        curl_multi_remove_handle(multi_.get(), easy);
    }
    // Each transfer completes as cancelled as it is destroyed.
    running_.clear();
    std::vector<std::unique_ptr<Transfer>> handedOver;
    {
        const std::lock_guard lock(mutex_);
        handedOver.swap(handedOver_);
    }
    // Cleared outside the lock, since a completion that calls submit would otherwise lock the
    // mutex twice.
    handedOver.clear();
}

}  // namespace corvane::curl
