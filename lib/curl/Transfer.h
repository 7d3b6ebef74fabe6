#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "curl/Failure.h"
#include "curl/Response.h"
#include "expected/Expected.h"

namespace corvane::tls {
class TrustAnchors;
}

namespace corvane::curl {

// One transfer: owns its easy handle, header list, trust anchors and the bytes received, and
// calls its completion exactly once: with the answer or the failure, or with `cancelled` when
// it is destroyed before it finished. No exception crosses libcurl: its callbacks catch.
class Transfer {
  public:
    using Outcome = Expected<Response, Failure>;
    using Completion = std::function<void(Outcome)>;
    // Sets the caller's options on the easy handle; runs on the loop's thread just before the
    // transfer starts, and a failure ends the transfer with it. What it holds lives as long as
    // the transfer, so options that curl does not copy (CURLOPT_POSTFIELDS) may point into it.
    using Setup = std::function<Expected<void, Failure>(Transfer&)>;

    Transfer(Setup setup, Completion completion);
    ~Transfer();

    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // For the set-up.
    // The easy handle (a CURL*) for curl_easy_setopt.
    void* handle() const { return easy_.get(); }
    // Appends one "Name: value" line to the request's header list.
    Expected<void, Failure> addHeaderField(const std::string& line);
    // Ends the transfer with a write error once the body grows past `bytes`.
    void limitBody(std::size_t bytes) { bodyLimit_ = bytes; }
    // Trusts `anchors` on top of the system's store in each new TLS context.
    Expected<void, Failure> trust(std::shared_ptr<const tls::TrustAnchors> anchors);
    // Ends the transfer with `timedOut` once no byte went either way for `idleTimeout`.
    Expected<void, Failure> failWhenIdleFor(std::chrono::milliseconds idleTimeout);
    // Sends `body` as a POST's body of known length (a CURLOPT_CUSTOMREQUEST may rename the
    // method) and never sends it again unanswered: when a connection dies after some of the
    // body went to curl and before any answer byte came, the transfer ends with
    // `connectionLost` instead of curl's resend on a new connection. A redirect that keeps the
    // body still sends it again, since the server asked for that.
    Expected<void, Failure> sendBodyAtMostOnce(std::string body);

    // For the loop.
    // Makes the easy handle and runs the set-up.
    Expected<void, Failure> start();
    // The transfer ended with `curlCode` (a CURLcode); completes.
    void finish(int curlCode) noexcept;
    void fail(Failure failure) noexcept;

  private:
    struct EasyCleanup {
        void operator()(void* easy) const noexcept;
    };
    struct HeaderListCleanup {
        void operator()(void* list) const noexcept;
    };
    using Clock = std::chrono::steady_clock;

    // libcurl's C callbacks, with curl's own types; defined next to the set-up.
    struct Callbacks;
    friend struct Callbacks;

    Response response();
    void complete(Outcome outcome) noexcept;

    Setup setup_;
    Completion completion_;
    std::shared_ptr<const tls::TrustAnchors> trustAnchors_;
    // The header list outlives the easy handle that points at it.
    std::unique_ptr<void, HeaderListCleanup> headerList_;
    std::unique_ptr<void, EasyCleanup> easy_;
    std::string body_;
    std::size_t bodyLimit_ = static_cast<std::size_t>(-1);
    std::string errorText_;  // CURLOPT_ERRORBUFFER, CURL_ERROR_SIZE bytes

    Clock::duration idleTimeout_{};
    Clock::time_point lastActivity_{};
    std::int64_t uploaded_ = 0;
    bool watchesIdleness_ = false;
    bool idleTimedOut_ = false;

    std::string requestBody_;
    std::size_t requestBodyHandedOut_ = 0;
    // Some of the body went to curl and no answer byte came since.
    bool bodyAwaitsAnswer_ = false;
    bool resendRefused_ = false;
};

}  // namespace corvane::curl
