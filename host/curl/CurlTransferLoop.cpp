/*
 * Runs HTTP transfers on one background thread through a single curl multi handle. A request
 * enters through submit(), waits in handedOver_ under mutex_, becomes a CurlTransfer in running_
 * on the loop's thread, and leaves when curl reports it done. Completion handlers run on that
 * thread too, so a slow handler holds up the other transfers. stop() sets stopping_ under the same
 * mutex, after which new requests are cancelled on the caller's thread and the loop cancels what
 * it still holds.
 */
#include "host/curl/CurlTransferLoop.h"

#include <exception>
#include <iostream>
#include <stdexcept>

#include "host/curl/TransferFailure.h"

namespace corvane {

namespace {

// How long one wait may last when curl has no timer of its own running; submissions and
// stop() wake the wait at once. While transfers run, the loop comes round often enough for
// their progress callbacks to notice an idle transfer in time.
constexpr int longestIdleWaitMilliseconds = 60'000;
// With an idle timeout of 1000 ms, a silent transfer is noticed after about 1250 ms at the latest,
// as long as no handler is holding the thread.
constexpr int longestRunningWaitMilliseconds = 250;

constexpr long maximumIdleConnections = 16;

}  // namespace

// globalInit_ is declared before multi_, so libcurl is initialised before the multi handle is made
// and cleaned up after it is gone. A throw here skips the destructor, so only a successful init is
// paired with a cleanup.
CurlTransferLoop::GlobalInit::GlobalInit() {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        throw std::runtime_error("libcurl could not be initialised");
    }
}

CurlTransferLoop::GlobalInit::~GlobalInit() {
    curl_global_cleanup();
}

CurlTransferLoop::CurlTransferLoop(std::optional<std::filesystem::path> extraTrustAnchorFile,
                                   std::optional<std::chrono::milliseconds> idleTimeoutCap)
    : multi_(curl_multi_init()) {
    if (!multi_) {
        throw std::runtime_error("libcurl could not make a multi handle");
    }
    // curl otherwise sizes its connection cache by the transfers running at the moment, and
    // closes idle connections as the last transfers of a burst finish.
    curl_multi_setopt(multi_.get(), CURLMOPT_MAXCONNECTS, maximumIdleConnections);
    if (extraTrustAnchorFile) {
        extraTrustAnchor_.emplace(*extraTrustAnchorFile);
        // The pointer refers into this object; it stays valid because the loop can be neither
        // copied nor moved.
        settings_.extraTrustAnchor = &*extraTrustAnchor_;
    }
    settings_.idleTimeoutCap = idleTimeoutCap;
    // Started last, because run() uses the multi handle and settings_ straight away without a
    // lock.
    thread_ = std::thread([this] { run(); });
}

CurlTransferLoop::~CurlTransferLoop() {
    stop();
}

void CurlTransferLoop::submit(PendingTransfer pending) {
    {
        const std::lock_guard lock(mutex_);
        if (!stopping_) {
            handedOver_.push_back(std::move(pending));
            // A wakeup sent while the thread is not polling is not lost: it makes the next
            // curl_multi_poll return at once.
            curl_multi_wakeup(multi_.get());
            return;
        }
    }
    // Runs after the lock is released, since the completion handler may call submit() again and
    // mutex_ is not recursive.
    cancel(pending);
}

// Joins the loop's thread, so it must not be called from a completion handler running there. A
// second caller on another thread waits in call_once until the first has finished joining.
void CurlTransferLoop::stop() {
    std::call_once(stopOnce_, [this] {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        curl_multi_wakeup(multi_.get());
        if (thread_.joinable()) {
            thread_.join();
        }
    });
}

void CurlTransferLoop::cancel(PendingTransfer& pending) noexcept {
    // A transfer that is destroyed before it finished completes with a cancellation error.
    CurlTransfer cancelled(std::move(pending.request), std::move(pending.completionHandler));
}

void CurlTransferLoop::run() noexcept {
    while (true) {
        try {
            std::vector<PendingTransfer> handedOver;
            {
                const std::lock_guard lock(mutex_);
                if (stopping_) {
                    break;
                }
                // Swapping empties the shared queue in one short step, so handlers and curl calls
                // run without the lock.
                handedOver.swap(handedOver_);
            }
            startHandedOver(std::move(handedOver));
            int stillRunning = 0;
            curl_multi_perform(multi_.get(), &stillRunning);
            finishDone();
            curl_multi_poll(
                multi_.get(), nullptr, 0,
                running_.empty() ? longestIdleWaitMilliseconds : longestRunningWaitMilliseconds,
                nullptr);
        } catch (const std::exception& exception) {
            std::cerr << "corvane: the HTTP client's loop failed: " << exception.what() << '\n';
        }
    }
    cancelAll();
}

void CurlTransferLoop::startHandedOver(std::vector<PendingTransfer> handedOver) {
    for (PendingTransfer& pending : handedOver) {
        auto transfer = std::make_unique<CurlTransfer>(std::move(pending.request),
                                                       std::move(pending.completionHandler));
        // A request that fails here is answered at once and never enters running_; the
        // destructor's own fail() then finds the handler already used and does nothing.
        if (const auto failure = transfer->prepare(settings_)) {
            transfer->fail(*failure);
            continue;
        }
        CURL* easy = transfer->handle();
        if (curl_multi_add_handle(multi_.get(), easy) != CURLM_OK) {
            transfer->fail(TransferFailure::unknown);
            continue;
        }
        running_.emplace(easy, std::move(transfer));
    }
}

void CurlTransferLoop::finishDone() {
    int messagesLeft = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_.get(), &messagesLeft)) {
        if (message->msg != CURLMSG_DONE) {
            continue;
        }
        // The message belongs to curl and does not survive curl_multi_remove_handle, so the handle
        // and result are copied out first.
        CURL* easy = message->easy_handle;
        const CURLcode result = message->data.result;
        const auto found = running_.find(easy);
        if (found == running_.end()) {
            continue;
        }
        std::unique_ptr<CurlTransfer> transfer = std::move(found->second);
        running_.erase(found);
        // The easy handle must leave the multi handle before the transfer that owns it is
        // destroyed; finish() can still read the response from it afterwards.
        curl_multi_remove_handle(multi_.get(), easy);
        transfer->finish(result);
    }
}

void CurlTransferLoop::cancelAll() noexcept {
    for (auto& [easy, transfer] : running_) {
        curl_multi_remove_handle(multi_.get(), easy);
        transfer->fail(TransferFailure::cancelled);
    }
    running_.clear();
    std::vector<PendingTransfer> handedOver;
    {
        const std::lock_guard lock(mutex_);
        // One swap is enough: stopping_ is already set, so submit() adds nothing more to the
        // queue.
        handedOver.swap(handedOver_);
    }
    for (PendingTransfer& pending : handedOver) {
        cancel(pending);
    }
}

}  // namespace corvane
