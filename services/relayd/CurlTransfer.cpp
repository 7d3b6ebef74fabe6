/*
 * Carries one push request through a curl easy handle. The constructor prepares the handle, curl's
 * callbacks collect the answer's body and apns-id while it runs, and the outcome becomes a
 * ProviderResponse passed to the completion at most once. The handle holds raw pointers to this
 * object and its members, so the object must stay at its address until the handle is cleaned up.
 */
#include "relayd/CurlTransfer.h"

#include <algorithm>
#include <cctype>

#include <openssl/ssl.h>
#include <nlohmann/json.hpp>

namespace corvane::relayd {

namespace {

// The push service's answers are small JSON objects; anything bigger is not one of them.
constexpr std::size_t kMaxAnswerBytes = 64 * 1024;

TransportError classify(CURLcode result) {
    switch (result) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
            return TransportError::CouldNotConnect;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_USE_SSL_FAILED:
            return TransportError::TlsFailure;
        // Covers the connect timeout as well as the whole request's, so a connection that is too
        // slow to open is TimedOut, not CouldNotConnect.
        case CURLE_OPERATION_TIMEDOUT:
            return TransportError::TimedOut;
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_PARTIAL_FILE:
            return TransportError::ConnectionBroken;
        // An answer over kMaxAnswerBytes lands here, as curl reports it as a write error.
        default:
            return TransportError::Other;
    }
}

// curl calls this while setting up TLS, before the handshake. The store belongs to the SSL_CTX and
// must not be freed here. An error code returned here ends the transfer, and classify() turns this
// one into TlsFailure.
CURLcode addExtraCa(CURL*, void* sslContext, void* bundle) {
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
    return static_cast<const CertificateBundle*>(bundle)->addTo(store) ? CURLE_OK
                                                                       : CURLE_SSL_CERTPROBLEM;
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    // The length check must come first: std::equal reads as many characters from text as prefix
    // has. The casts below matter because std::tolower is undefined for negative char values.
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return {};
    }
    // A non-blank character exists at this point, so the last search cannot fail. For " ab\r\n",
    // first is 1 and last is 2, giving substr(1, 2), "ab".
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::string reasonOf(const std::string& body) {
    // With exceptions off, malformed or empty input gives a discarded value, which is not an
    // object, so the reason comes back empty. The is_string() check keeps get() from throwing on
    // another type.
    const auto answer = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (answer.is_object()) {
        if (const auto reason = answer.find("reason");
            reason != answer.end() && reason->is_string()) {
            return reason->get<std::string>();
        }
    }
    return {};
}

}  // namespace

// Setup failures are not reported through the completion here: the early returns leave ready_ at
// its initial value, and only the last line assigns it. The payload is copied into a member
// because curl keeps just a pointer to the post data.
CurlTransfer::CurlTransfer(const ProviderRequest& request, const CurlTransportSettings& settings,
                           PushTransport::Completion completion)
    : payload_(request.payload), completion_(std::move(completion)) {
    easy_ = curl_easy_init();
    if (easy_ == nullptr) {
        return;
    }
    for (const auto& line :
         {"authorization: bearer " + request.providerToken, "apns-topic: " + request.topic,
          std::string("apns-push-type: alert"), std::string("apns-priority: 10"),
          // curl would otherwise send a form content type.
          std::string("content-type: application/json")}) {
        curl_slist* extended = curl_slist_append(headers_, line.c_str());
        // On failure curl leaves the existing list intact, so headers_ still owns it and the
        // destructor frees it. Assigning the result straight to headers_ would lose it.
        if (extended == nullptr) {
            return;
        }
        headers_ = extended;
    }
    const auto url = settings.pushServiceUrl + "/3/device/" + request.deviceToken;

    bool ok = true;
    // After the first failure the remaining options are skipped. curl_easy_setopt is variadic and
    // converts nothing, so each value must already have the type its option expects, hence 1L and
    // the casts.
    const auto set = [&](CURLoption option, auto value) {
        ok = ok && curl_easy_setopt(easy_, option, value) == CURLE_OK;
    };
    set(CURLOPT_URL, url.c_str());
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    // Wait for the one connection and multiplex on it rather than open another.
    set(CURLOPT_PIPEWAIT, 1L);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDS, payload_.c_str());
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload_.size()));
    set(CURLOPT_HTTPHEADER, headers_);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_PROTOCOLS_STR, "https");
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connectTimeout.count()));
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(settings.requestTimeout.count()));
    set(CURLOPT_TCP_KEEPALIVE, 1L);
    set(CURLOPT_ERRORBUFFER, errorText_);
    set(CURLOPT_WRITEFUNCTION, &CurlTransfer::onBody);
    set(CURLOPT_WRITEDATA, static_cast<void*>(this));
    set(CURLOPT_HEADERFUNCTION, &CurlTransfer::onHeader);
    set(CURLOPT_HEADERDATA, static_cast<void*>(this));
    // curl gets a raw pointer, so the bundle must outlive the handle. The const_cast only fits
    // curl's void* parameter; addExtraCa makes it const again.
    if (settings.extraCa) {
        set(CURLOPT_SSL_CTX_FUNCTION, &addExtraCa);
        set(CURLOPT_SSL_CTX_DATA,
            const_cast<void*>(static_cast<const void*>(settings.extraCa.get())));
    }
    ready_ = ok;
}

CurlTransfer::~CurlTransfer() {
    // The handle goes first because it still refers to the header list. Freeing a null list does
    // nothing.
    if (easy_ != nullptr) {
        curl_easy_cleanup(easy_);
    }
    curl_slist_free_all(headers_);
}

void CurlTransfer::finish(CURLcode result) {
    // An HTTP error status is still CURLE_OK and goes on below with its status and reason; only
    // transport failures stop here. errorText_ is the more specific message but may be empty, in
    // which case curl's general text stands in.
    if (result != CURLE_OK) {
        fail(classify(result), errorText_[0] != '\0' ? errorText_ : curl_easy_strerror(result));
        return;
    }
    long status = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    ProviderResponse response;
    response.status = static_cast<unsigned>(status);
    response.apnsId = std::move(apnsId_);
    response.reason = reasonOf(body_);
    complete(std::move(response));
}

void CurlTransfer::fail(TransportError error, std::string detail) {
    ProviderResponse response;
    response.failure = error;
    response.failureDetail = std::move(detail);
    complete(std::move(response));
}

void CurlTransfer::complete(ProviderResponse response) {
    // Moved to a local and cleared before the call, so a second finish() or fail() finds nothing
    // to run. No member is touched after the completion is called.
    auto completion = std::move(completion_);
    completion_ = nullptr;
    if (completion) {
        completion(std::move(response));
    }
}

std::size_t CurlTransfer::onBody(char* data, std::size_t size, std::size_t count, void* self) {
    auto& transfer = *static_cast<CurlTransfer*>(self);
    const auto bytes = size * count;
    // curl delivers the body in pieces, so the limit applies to the running total: with 60,000
    // bytes held, a piece of 6,000 makes 66,000, over 65,536, and is refused.
    if (transfer.body_.size() + bytes > kMaxAnswerBytes) {
        return 0;  // ends the transfer with a write error
    }
    transfer.body_.append(data, bytes);
    return bytes;
}

std::size_t CurlTransfer::onHeader(char* data, std::size_t size, std::size_t count, void* self) {
    auto& transfer = *static_cast<CurlTransfer*>(self);
    // curl passes one header line at a time without a terminating null, so the length must come
    // from the arguments. "apns-id: 1234\r\n" stores "1234"; a later match overwrites an earlier
    // one.
    const std::string_view line(data, size * count);
    constexpr std::string_view name = "apns-id:";
    if (startsWithIgnoringCase(line, name)) {
        transfer.apnsId_ = std::string(trim(line.substr(name.size())));
    }
    // Lines that do not match must report their full size too, as any other count makes curl abort
    // the transfer.
    return size * count;
}

}  // namespace corvane::relayd
