/*
 * Sends one push to the provider API over HTTPS and turns what comes back into an answer or a
 * failure. submitProviderPush gives the loop a transfer with two callbacks: setUp fills in
 * headers, URL, TLS checks and body, and answerOf translates the result before `done` receives it.
 * sendProviderPush is the blocking form: it starts a loop of its own, submits to it and waits on a
 * promise that the callback fulfils.
 */
#include "providerpush/ProviderPush.h"

#include <curl/curl.h>
#include <strings.h>

#include <future>

#include "curl/Loop.h"
#include "providerapi/ProviderReason.h"

namespace corvane::providerpush {

namespace {

using curl::Failure;
using curl::FailureKind;

constexpr long kConnectTimeoutMs = 15'000;
constexpr long kRequestTimeoutMs = 60'000;
// The push service's answers are small JSON objects; anything bigger is not one of them.
constexpr std::size_t kMaxAnswerBytes = 64 * 1024;

Expected<void, Failure> setUp(curl::Transfer& transfer, const ProviderRequest& request,
                              const std::string& url) {
    const Unexpected<Failure> notSetUp{
        Failure{FailureKind::invalidRequest, "could not set the request up"}};
    std::vector<std::string> lines = {"authorization: bearer " + request.providerToken,
                                      "apns-topic: " + request.topic,
                                      "apns-push-type: " + request.pushType,
                                      // curl would otherwise send a form content type.
                                      "content-type: application/json"};
    // An unset optional adds no header at all, rather than one with an empty value.
    if (request.priority) {
        lines.push_back("apns-priority: " + *request.priority);
    }
    if (request.collapseId) {
        lines.push_back("apns-collapse-id: " + *request.collapseId);
    }
    if (request.expiration) {
        lines.push_back("apns-expiration: " + *request.expiration);
    }
    for (const auto& line : lines) {
        if (!transfer.addHeaderField(line)) {
            return notSetUp;
        }
    }
    CURL* easy = transfer.handle();
    bool ok = true;
    // Remembers the first failure: once `ok` is false, && skips the remaining options.
    // curl_easy_setopt is variadic and reads numeric options as long, hence the 1L, the 2L and the
    // cast.
    const auto set = [&](CURLoption option, auto value) {
        ok = ok && curl_easy_setopt(easy, option, value) == CURLE_OK;
    };
    set(CURLOPT_URL, url.c_str());
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    set(CURLOPT_PROTOCOLS_STR, "https");
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    set(CURLOPT_TIMEOUT_MS, kRequestTimeoutMs);
    transfer.limitBody(kMaxAnswerBytes);
    if (!ok || !transfer.sendBodyAtMostOnce(request.payload)) {
        return notSetUp;
    }
    if (request.trustAnchors && !transfer.trust(request.trustAnchors)) {
        return notSetUp;
    }
    return {};
}

ProviderOutcome answerOf(curl::Transfer::Outcome result) {
    if (!result) {
        return Unexpected{std::move(result).error()};
    }
    // The status is passed on unjudged, so a refusal is an answer too and callers must look at
    // `status` themselves.
    ProviderAnswer answer{result->statusCode, {}, providerapi::providerReasonOf(result->body)};
    for (const auto& [name, value] : result->headerFields) {
        // Header names are case-insensitive, and CURL_HTTP_VERSION_2TLS lets curl fall back to
        // HTTP/1.1, where any casing may arrive. If the field is repeated, the last value wins.
        if (strcasecmp(name.c_str(), "apns-id") == 0) {
            answer.apnsId = value;
        }
    }
    return answer;
}

}  // namespace

void submitProviderPush(curl::Loop& loop, ProviderRequest request,
                        std::function<void(ProviderOutcome)> done) {
    // Built before the lambda below moves `request` away.
    auto url = request.pushServiceUrl + "/3/device/" + request.deviceToken;
    loop.submit(std::make_unique<curl::Transfer>(
        [request = std::move(request), url = std::move(url)](curl::Transfer& transfer) {
            return setUp(transfer, request, url);
        },
        [done = std::move(done)](curl::Transfer::Outcome result) {
            done(answerOf(std::move(result)));
        }));
}

ProviderOutcome sendProviderPush(const ProviderRequest& request, std::string loopName) {
    curl::Loop::Settings settings;
    settings.name = std::move(loopName);
    auto loop = curl::Loop::start(std::move(settings));
    if (!loop) {
        return Unexpected{Failure{FailureKind::other, loop.error().message}};
    }
    std::promise<ProviderOutcome> finished;
    auto outcome = finished.get_future();
    submitProviderPush(**loop, request, [&finished](ProviderOutcome result) {
        finished.set_value(std::move(result));
    });
    // The callback holds `finished` by reference, so this wait must stay ahead of both the return
    // and the stop; stopping first would end the push as cancelled.
    auto result = outcome.get();
    (*loop)->stop();
    return result;
}

}  // namespace corvane::providerpush
