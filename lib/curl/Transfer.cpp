#include "curl/Transfer.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>

#include "tls/TrustAnchors.h"

namespace corvane::curl {

struct Transfer::Callbacks {
    static std::size_t receiveBody(char* bytes, std::size_t size, std::size_t count,
                                   void* transfer) noexcept {
        const std::size_t length = size * count;
        try {
            auto* self = static_cast<Transfer*>(transfer);
            if (self->body_.size() + length > self->bodyLimit_) {
                return 0;  // curl then ends the transfer with a write error.
            }
            self->body_.append(bytes, length);
            self->lastActivity_ = Clock::now();
            return length;
        } catch (...) {
            return 0;
        }
    }

    static std::size_t receiveHeaderLine(char*, std::size_t size, std::size_t count,
                                         void* transfer) noexcept {
        // The fields themselves are read after the transfer (curl_easy_nextheader); a line
        // that arrives only shows that the server is not idle, and that it answered what was
        // sent.
        auto* self = static_cast<Transfer*>(transfer);
        self->lastActivity_ = Clock::now();
        self->bodyAwaitsAnswer_ = false;
        return size * count;
    }

    static std::size_t supplyBody(char* buffer, std::size_t size, std::size_t count,
                                  void* transfer) noexcept {
        auto* self = static_cast<Transfer*>(transfer);
        const std::string& body = self->requestBody_;
        const std::size_t length =
            std::min(size * count, body.size() - self->requestBodyHandedOut_);
        std::memcpy(buffer, body.data() + self->requestBodyHandedOut_, length);
        self->requestBodyHandedOut_ += length;
        if (length > 0) {
            self->bodyAwaitsAnswer_ = true;
        }
        return length;
    }

    // curl rewinds the body to send it again: after a redirect or an authentication challenge
    // (an answer came), or silently, when a reused connection died before any answer byte.
    // Only the server knows whether it acted on a request it read whole, so that last case
    // fails the transfer rather than risk doing the same thing twice.
    static int rewindBody(void* transfer, curl_off_t offset, int origin) noexcept {
        auto* self = static_cast<Transfer*>(transfer);
        if (origin != SEEK_SET || offset != 0) {
            return CURL_SEEKFUNC_CANTSEEK;
        }
        if (self->bodyAwaitsAnswer_) {
            self->resendRefused_ = true;
            return CURL_SEEKFUNC_FAIL;
        }
        self->requestBodyHandedOut_ = 0;
        return CURL_SEEKFUNC_OK;
    }

    static int checkIdleness(void* transfer, curl_off_t, curl_off_t, curl_off_t,
                             curl_off_t uploaded) noexcept {
        auto* self = static_cast<Transfer*>(transfer);
        const Clock::time_point now = Clock::now();
        if (uploaded != self->uploaded_) {
            self->uploaded_ = uploaded;
            self->lastActivity_ = now;
        }
        if (now - self->lastActivity_ < self->idleTimeout_) {
            return 0;
        }
        self->idleTimedOut_ = true;
        return 1;  // curl then ends the transfer with CURLE_ABORTED_BY_CALLBACK.
    }

    static CURLcode addTrustAnchors(CURL*, void* sslContext, void* transfer) noexcept {
        try {
            const auto& anchors = *static_cast<Transfer*>(transfer)->trustAnchors_;
            return anchors.addTo(static_cast<SSL_CTX*>(sslContext)) ? CURLE_OK
                                                                    : CURLE_SSL_CERTPROBLEM;
        } catch (...) {
            return CURLE_SSL_CERTPROBLEM;
        }
    }
};

void Transfer::EasyCleanup::operator()(void* easy) const noexcept {
    curl_easy_cleanup(easy);
}

void Transfer::HeaderListCleanup::operator()(void* list) const noexcept {
    curl_slist_free_all(static_cast<curl_slist*>(list));
}

Transfer::Transfer(Setup setup, Completion completion)
    : setup_(std::move(setup)), completion_(std::move(completion)) {}

Transfer::~Transfer() {
    // A short message: it fits the string without an allocation.
    fail(Failure{FailureKind::cancelled, "cancelled"});
}

Expected<void, Failure> Transfer::start() {
    easy_.reset(curl_easy_init());
    if (!easy_) {
        return Unexpected{Failure{FailureKind::other, "could not set the request up"}};
    }
    errorText_.assign(CURL_ERROR_SIZE, '\0');
    CURL* easy = easy_.get();
    // Signals cannot reach a transfer on the loop's thread; curl must not use them for its
    // own time-outs either.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText_.data());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Callbacks::receiveBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Callbacks::receiveHeaderLine);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    lastActivity_ = Clock::now();
    if (!setup_) {
        return {};
    }
    return setup_(*this);
}

Expected<void, Failure> Transfer::addHeaderField(const std::string& line) {
    curl_slist* longer =
        curl_slist_append(static_cast<curl_slist*>(headerList_.get()), line.c_str());
    if (longer == nullptr) {
        return Unexpected{Failure{FailureKind::other, "could not set the request up"}};
    }
    static_cast<void>(headerList_.release());
    headerList_.reset(longer);
    curl_easy_setopt(easy_.get(), CURLOPT_HTTPHEADER, longer);
    return {};
}

Expected<void, Failure> Transfer::trust(std::shared_ptr<const tls::TrustAnchors> anchors) {
    trustAnchors_ = std::move(anchors);
    if (!trustAnchors_) {
        return {};
    }
    // The anchors join the default store in each new TLS context: CURLOPT_CAINFO would
    // replace the system's authorities instead.
    CURL* easy = easy_.get();
    if (curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &Callbacks::addTrustAnchors) != CURLE_OK ||
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, this) != CURLE_OK) {
        return Unexpected{Failure{FailureKind::tlsFailed, "this libcurl cannot add trust anchors"}};
    }
    return {};
}

Expected<void, Failure> Transfer::failWhenIdleFor(std::chrono::milliseconds idleTimeout) {
    // curl has no idle limit of its own (its low-speed limit averages over seconds), so the
    // progress callback measures the time since the last byte went either way.
    idleTimeout_ = std::chrono::duration_cast<Clock::duration>(idleTimeout);
    lastActivity_ = Clock::now();
    CURL* easy = easy_.get();
    if (curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Callbacks::checkIdleness) != CURLE_OK ||
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this) != CURLE_OK ||
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L) != CURLE_OK) {
        return Unexpected{Failure{FailureKind::other, "could not set the request up"}};
    }
    return {};
}

Expected<void, Failure> Transfer::sendBodyAtMostOnce(std::string body) {
    requestBody_ = std::move(body);
    requestBodyHandedOut_ = 0;
    CURL* easy = easy_.get();
    if (curl_easy_setopt(easy, CURLOPT_POST, 1L) != CURLE_OK ||
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(requestBody_.size())) != CURLE_OK ||
        curl_easy_setopt(easy, CURLOPT_READFUNCTION, &Callbacks::supplyBody) != CURLE_OK ||
        curl_easy_setopt(easy, CURLOPT_READDATA, this) != CURLE_OK ||
        curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, &Callbacks::rewindBody) != CURLE_OK ||
        curl_easy_setopt(easy, CURLOPT_SEEKDATA, this) != CURLE_OK) {
        return Unexpected{Failure{FailureKind::other, "could not set the request up"}};
    }
    return {};
}

void Transfer::finish(int curlCode) noexcept {
    const auto result = static_cast<CURLcode>(curlCode);
    if (result == CURLE_ABORTED_BY_CALLBACK && idleTimedOut_) {
        fail(Failure{FailureKind::timedOut, "no byte went either way for too long"});
        return;
    }
    if (result == CURLE_SEND_FAIL_REWIND && resendRefused_) {
        fail(Failure{FailureKind::connectionLost,
                     "the connection was lost after the request went out; it is not sent again"});
        return;
    }
    if (result != CURLE_OK) {
        long verifyResult = 0;
        curl_easy_getinfo(easy_.get(), CURLINFO_SSL_VERIFYRESULT, &verifyResult);
        try {
            const char* words = errorText_.c_str();
            fail(Failure{classify(curlCode, verifyResult),
                         words[0] != '\0' ? words : curl_easy_strerror(result)});
        } catch (...) {
            fail(Failure{classify(curlCode, verifyResult), {}});
        }
        return;
    }
    try {
        complete(response());
    } catch (const std::exception& exception) {
        fail(Failure{FailureKind::other, exception.what()});
    }
}

void Transfer::fail(Failure failure) noexcept {
    complete(Unexpected{std::move(failure)});
}

Response Transfer::response() {
    CURL* easy = easy_.get();
    Response answer;
    long statusCode = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &statusCode);
    answer.statusCode = static_cast<int>(statusCode);
    char* effectiveUrl = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effectiveUrl);
    if (effectiveUrl != nullptr) {
        answer.effectiveUrl = effectiveUrl;
    }
    // The fields of the final answer only: -1 picks the last request of a redirect chain.
    for (curl_header* field = curl_easy_nextheader(easy, CURLH_HEADER, -1, nullptr);
         field != nullptr; field = curl_easy_nextheader(easy, CURLH_HEADER, -1, field)) {
        answer.headerFields.emplace_back(field->name, field->value);
    }
    answer.body = std::move(body_);
    return answer;
}

void Transfer::complete(Outcome outcome) noexcept {
    if (!completion_) {
        return;
    }
    const Completion completion = std::move(completion_);
    completion_ = nullptr;
    try {
        completion(std::move(outcome));
    } catch (const std::exception& exception) {
        std::fprintf(stderr, "a transfer's completion threw: %s\n", exception.what());
    } catch (...) {
        std::fprintf(stderr, "a transfer's completion threw\n");
    }
}

}  // namespace corvane::curl
