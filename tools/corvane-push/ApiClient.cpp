/*
 * Performs one blocking HTTP exchange through a curl easy handle made for that call and freed
 * after it. Headers and options are collected first, and the transfer starts only if all of them
 * were accepted. An HTTP error status still counts as an answer; only a request that cannot be set
 * up or a transfer that curl reports as failed gives a failure.
 */
#include "corvane-push/ApiClient.h"

#include <curl/curl.h>

#include <memory>

namespace corvane::push {

namespace {

// Limits connecting alone; request.timeout limits the exchange as a whole.
constexpr long kConnectTimeoutMs = 10'000;

struct EasyCleanup {
    void operator()(CURL* easy) const noexcept { curl_easy_cleanup(easy); }
};
struct ListCleanup {
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};

// curl may deliver a body in several pieces, so they are appended. Returning anything but the size
// received would make curl abort the transfer. An exception must not pass through curl's C code,
// hence noexcept.
std::size_t appendBody(char* data, std::size_t size, std::size_t count, void* body) noexcept {
    static_cast<std::string*>(body)->append(data, size * count);
    return size * count;
}

}  // namespace

Expected<ApiAnswer, curl::Failure> callApi(const ApiEndpoint& endpoint, const ApiRequest& request) {
    const Unexpected<curl::Failure> notSetUp{
        curl::Failure{curl::FailureKind::invalidRequest, "could not set the request up"}};
    const std::unique_ptr<CURL, EasyCleanup> easy(curl_easy_init());
    if (!easy) {
        return notSetUp;
    }
    std::unique_ptr<curl_slist, ListCleanup> headers;
    const auto addHeader = [&](const std::string& line) {
        // Returns the list's head, or null with the old list left intact. The old pointer is
        // released before the reset because a grown list keeps its head, which reset would
        // otherwise free.
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        if (grown != nullptr) {
            static_cast<void>(headers.release());
            headers.reset(grown);
        }
        return grown != nullptr;
    };
    // Stays false after the first failed step, and later steps are then skipped.
    bool ok = true;
    if (endpoint.bearerToken) {
        ok = addHeader("Authorization: Bearer " + *endpoint.bearerToken);
    }
    if (request.body) {
        ok = ok && addHeader("Content-Type: application/json");
    }
    // curl would otherwise wait for a 100 Continue that the API never sends.
    ok = ok && addHeader("Expect:");

    // curl writes into answer.body during the transfer and reads the request's body without
    // copying it; both outlive curl_easy_perform.
    ApiAnswer answer;
    const std::string url = endpoint.baseUrl + request.target;
    const auto set = [&](CURLoption option, auto value) {
        ok = ok && curl_easy_setopt(easy.get(), option, value) == CURLE_OK;
    };
    set(CURLOPT_URL, url.c_str());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
    // CURLOPT_CUSTOMREQUEST changes only the method's name. Setting the post fields makes curl
    // send a body, so a POST without one gets an explicit length of 0, while GET and DELETE go
    // without.
    if (request.body) {
        set(CURLOPT_POSTFIELDS, request.body->c_str());
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    } else if (request.method == "POST") {
        set(CURLOPT_POSTFIELDS, "");
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    }
    set(CURLOPT_HTTPHEADER, headers.get());
    set(CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count() * 1000));
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_WRITEFUNCTION, &appendBody);
    set(CURLOPT_WRITEDATA, static_cast<void*>(&answer.body));
    if (!ok) {
        return notSetUp;
    }
    const CURLcode code = curl_easy_perform(easy.get());
    if (code != CURLE_OK) {
        // Lets curl::classify take the certificate check's result into account beside curl's own
        // code.
        long verifyResult = 0;
        curl_easy_getinfo(easy.get(), CURLINFO_SSL_VERIFYRESULT, &verifyResult);
        return Unexpected{
            curl::Failure{curl::classify(code, verifyResult), curl_easy_strerror(code)}};
    }
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &answer.status);
    return answer;
}

// Everything but letters, digits and "-._~" is percent-encoded, so "a/b" becomes "a%2Fb" and stays
// one path segment. The result is empty if curl cannot make the copy.
std::string escapedForUrl(const std::string& text) {
    const std::unique_ptr<char, decltype(&curl_free)> escaped(
        curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size())), &curl_free);
    return escaped ? std::string(escaped.get()) : std::string();
}

}  // namespace corvane::push
