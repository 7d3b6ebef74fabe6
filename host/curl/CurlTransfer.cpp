#include "host/curl/CurlTransfer.h"

#include <openssl/ssl.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>

#include "host/curl/ExtraTrustAnchor.h"
#include "platform/HTTPURLResponse.h"

namespace corvane {

namespace {

constexpr long maximumRedirects = 16;
constexpr double defaultIdleTimeoutSeconds = 60.0;

// RFC 9110 token characters: what a method and a field name may consist of.
bool isToken(std::string_view text) {
    constexpr std::string_view punctuation = "!#$%&'*+-.^_`|~";
    return !text.empty() && std::ranges::all_of(text, [punctuation](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               punctuation.find(c) != std::string_view::npos;
    });
}

// A value with a line break could smuggle further fields into the request.
bool isSendableFieldValue(std::string_view value) {
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool startsWithHTTPS(std::string_view address) {
    constexpr std::string_view https = "https:";
    return address.size() >= https.size() &&
           std::equal(https.begin(), https.end(), address.begin(),
                      [](char expected, char c) { return expected == (c | 0x20); });
}

}  // namespace

CurlTransfer::CurlTransfer(URLRequest request, URLSession::CompletionHandler completionHandler)
    : request_(std::move(request)), completionHandler_(std::move(completionHandler)) {}

CurlTransfer::~CurlTransfer() {
    fail(TransferFailure::cancelled);
}

std::optional<TransferFailure> CurlTransfer::prepare(const Settings& settings) {
    easy_.reset(curl_easy_init());
    if (!easy_) {
        return TransferFailure::unknown;
    }
    CURL* easy = easy_.get();
    const std::string& address = request_.url().absoluteString();
    const char* allowedSchemes = startsWithHTTPS(address) ? "https" : "http,https";
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_URL, address.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are followed as the platform does, but never from HTTPS down to HTTP.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, maximumRedirects);
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, allowedSchemes);
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CurlTransfer::receiveBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    if (auto failure = prepareMethodAndBody()) {
        return failure;
    }
    if (auto failure = prepareHeaderFields()) {
        return failure;
    }
    prepareTimeouts(settings);
    return prepareTransportSecurity(settings);
}

std::optional<TransferFailure> CurlTransfer::prepareMethodAndBody() {
    CURL* easy = easy_.get();
    const std::string& method = request_.httpMethod();
    if (!isToken(method)) {
        return TransferFailure::invalidRequest;
    }
    if (const auto& body = request_.httpBody()) {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body->data());
        if (method != "POST") {
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
        }
    } else if (method == "GET") {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (method == "POST") {
        // A POST without a body still says so, with a zero length.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "");
    } else {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    return std::nullopt;
}

std::optional<TransferFailure> CurlTransfer::prepareHeaderFields() {
    const auto append = [this](const std::string& line) {
        curl_slist* longer = curl_slist_append(headerList_.get(), line.c_str());
        if (longer == nullptr) {
            return false;
        }
        static_cast<void>(headerList_.release());
        headerList_.reset(longer);
        return true;
    };
    for (const auto& [name, value] : request_.allHTTPHeaderFields()) {
        if (!isToken(name) || !isSendableFieldValue(value)) {
            return TransferFailure::invalidRequest;
        }
        // curl drops a field written "Name:", so an empty value is written "Name;".
        if (!append(value.empty() ? name + ";" : name + ": " + value)) {
            return TransferFailure::unknown;
        }
    }
    // The body goes at once: waiting for "100 Continue" only adds a round trip.
    if (!request_.value("Expect") && !append("Expect:")) {
        return TransferFailure::unknown;
    }
    curl_easy_setopt(easy_.get(), CURLOPT_HTTPHEADER, headerList_.get());
    return std::nullopt;
}

void CurlTransfer::prepareTimeouts(const Settings& settings) {
    // The timeout interval bounds idleness, not the whole transfer: the connection must be
    // made within it, and the transfer fails once no byte went either way for that long.
    // curl's low-speed limit is kept as a backstop; it averages over several seconds, so the
    // progress callback measures the idle time itself.
    double seconds =
        request_.timeoutInterval() > 0 ? request_.timeoutInterval() : defaultIdleTimeoutSeconds;
    if (settings.idleTimeoutCap) {
        seconds =
            std::min(seconds, std::chrono::duration<double>(*settings.idleTimeoutCap).count());
    }
    const long milliseconds = std::max(1L, std::lround(seconds * 1000.0));
    const long wholeSeconds = std::max(1L, static_cast<long>(std::ceil(seconds)));
    curl_easy_setopt(easy_.get(), CURLOPT_CONNECTTIMEOUT_MS, milliseconds);
    curl_easy_setopt(easy_.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy_.get(), CURLOPT_LOW_SPEED_TIME, wholeSeconds);
    idleTimeout_ =
        std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(milliseconds));
    lastActivity_ = Clock::now();
    curl_easy_setopt(easy_.get(), CURLOPT_HEADERFUNCTION, &CurlTransfer::receiveHeaderLine);
    curl_easy_setopt(easy_.get(), CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy_.get(), CURLOPT_XFERINFOFUNCTION, &CurlTransfer::checkIdleness);
    curl_easy_setopt(easy_.get(), CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(easy_.get(), CURLOPT_NOPROGRESS, 0L);
}

std::optional<TransferFailure> CurlTransfer::prepareTransportSecurity(const Settings& settings) {
    CURL* easy = easy_.get();
    // Verification is on by default; saying so here keeps it visible. Nothing turns it off.
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (settings.extraTrustAnchor != nullptr) {
        // The extra authority joins the default store in each new TLS context: CURLOPT_CAINFO
        // would replace the system's authorities instead.
        if (curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &CurlTransfer::addExtraTrustAnchor) !=
                CURLE_OK ||
            curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA,
                             const_cast<ExtraTrustAnchor*>(settings.extraTrustAnchor)) !=
                CURLE_OK) {
            return TransferFailure::secureConnectionFailed;
        }
    }
    return std::nullopt;
}

void CurlTransfer::finish(CURLcode result) {
    if (result == CURLE_ABORTED_BY_CALLBACK && idleTimedOut_) {
        fail(TransferFailure::timedOut);
        return;
    }
    if (result != CURLE_OK) {
        long verifyResult = 0;
        curl_easy_getinfo(easy_.get(), CURLINFO_SSL_VERIFYRESULT, &verifyResult);
        fail(transferFailureFor(result, verifyResult));
        return;
    }
    complete(std::move(received_), response(), std::nullopt);
}

void CurlTransfer::fail(TransferFailure failure) {
    complete(std::nullopt, nullptr, errorFor(failure));
}

std::shared_ptr<const URLResponse> CurlTransfer::response() const {
    CURL* easy = easy_.get();
    long statusCode = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &statusCode);
    char* effectiveAddress = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effectiveAddress);
    std::optional<URL> url =
        effectiveAddress != nullptr ? URL::withString(effectiveAddress) : std::nullopt;
    HTTPHeaderFields fields;
    // The fields of the final answer only: -1 picks the last request of a redirect chain.
    for (curl_header* field = curl_easy_nextheader(easy, CURLH_HEADER, -1, nullptr);
         field != nullptr; field = curl_easy_nextheader(easy, CURLH_HEADER, -1, field)) {
        fields.emplace_back(field->name, field->value);
    }
    return std::make_shared<HTTPURLResponse>(std::move(url), static_cast<int>(statusCode),
                                             std::move(fields));
}

void CurlTransfer::complete(std::optional<Data> body, std::shared_ptr<const URLResponse> response,
                            std::optional<NSError> error) noexcept {
    if (!completionHandler_) {
        return;
    }
    const URLSession::CompletionHandler handler = std::move(completionHandler_);
    completionHandler_ = nullptr;
    try {
        handler(std::move(body), std::move(response), std::move(error));
    } catch (const std::exception& exception) {
        std::cerr << "corvane: a URLSession completion handler threw: " << exception.what() << '\n';
    } catch (...) {
        std::cerr << "corvane: a URLSession completion handler threw\n";
    }
}

std::size_t CurlTransfer::receiveBody(char* bytes, std::size_t size, std::size_t count,
                                      void* transfer) noexcept {
    const std::size_t length = size * count;
    try {
        auto* self = static_cast<CurlTransfer*>(transfer);
        self->received_.insert(self->received_.end(), bytes, bytes + length);
        self->lastActivity_ = Clock::now();
        return length;
    } catch (...) {
        return 0;  // curl then ends the transfer with a write error.
    }
}

std::size_t CurlTransfer::receiveHeaderLine(char*, std::size_t size, std::size_t count,
                                            void* transfer) noexcept {
    // The fields themselves are read after the transfer (curl_easy_nextheader); a line that
    // arrives only shows that the server is not idle.
    static_cast<CurlTransfer*>(transfer)->lastActivity_ = Clock::now();
    return size * count;
}

int CurlTransfer::checkIdleness(void* transfer, curl_off_t, curl_off_t, curl_off_t,
                                curl_off_t uploaded) noexcept {
    auto* self = static_cast<CurlTransfer*>(transfer);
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

CURLcode CurlTransfer::addExtraTrustAnchor(CURL*, void* sslContext, void* anchor) noexcept {
    const auto* extraTrustAnchor = static_cast<const ExtraTrustAnchor*>(anchor);
    return extraTrustAnchor->addTo(static_cast<SSL_CTX*>(sslContext)) ? CURLE_OK
                                                                      : CURLE_SSL_CERTPROBLEM;
}

}  // namespace corvane
