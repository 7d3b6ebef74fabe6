/*
 * Builds the two kinds of request relayd makes to the push service: a push, and a probe that asks
 * whether the service can be reached. Each is a curl::Transfer made of two parts, a setup that
 * configures the curl handle and an adapter that turns the outcome into relayd's own type and
 * passes it to the completion. Both kinds use the same connection options, so a probe connects
 * under the same TLS and protocol rules as a push.
 */
#include "relayd/ProviderTransfer.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "relayd/TransportError.h"

namespace corvane::relayd {

namespace {

using curl::Failure;
using curl::FailureKind;

// The push service's answers are small JSON objects; anything bigger is not one of them.
constexpr std::size_t kMaxAnswerBytes = 64 * 1024;

// The sizes are compared first because std::equal takes no end for `b`. The casts are needed as
// std::tolower is undefined for negative char values.
bool equalIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// With exceptions off, a body that is not JSON parses to a discarded value, which is no object. So
// an empty body, an HTML page or a reason that is not a string all give an empty text, while
// {"reason":"BadDeviceToken"} gives BadDeviceToken.
std::string reasonOf(const std::string& body) {
    const auto answer = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (answer.is_object()) {
        if (const auto reason = answer.find("reason");
            reason != answer.end() && reason->is_string()) {
            return reason->get<std::string>();
        }
    }
    return {};
}

// The options that put a request on relayd's one connection to the push service: HTTP/2 over
// verified TLS, waiting for that connection and multiplexing on it rather than opening another.
bool setConnectionOptions(CURL* easy, const CurlTransportSettings& settings) {
    bool ok = true;
    // After one failure `ok` stays false and the remaining options are skipped. curl_easy_setopt
    // is variadic and reads numeric options as long, so `value` must already have that type: hence
    // 1L and the casts.
    const auto set = [&](CURLoption option, auto value) {
        ok = ok && curl_easy_setopt(easy, option, value) == CURLE_OK;
    };
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    set(CURLOPT_PIPEWAIT, 1L);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_PROTOCOLS_STR, "https");
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connectTimeout.count()));
    set(CURLOPT_TCP_KEEPALIVE, 1L);
    return ok;
}

// Sets the easy handle up for one provider request. It lives as long as the transfer, so the
// payload that CURLOPT_POSTFIELDS points at stays in place.
class ProviderSetup {
  public:
    // `url_` reads the token from `request_`, not from the parameter, which has been moved from by
    // then. This relies on `request_` being declared before `url_`. A token ab12 gives a path
    // ending in /3/device/ab12.
    ProviderSetup(ProviderRequest request, const CurlTransportSettings& settings)
        : request_(std::move(request)),
          url_(settings.pushServiceUrl + "/3/device/" + request_.deviceToken),
          settings_(settings) {}

    Expected<void, Failure> operator()(curl::Transfer& transfer) const {
        const Unexpected<Failure> notSetUp{
            Failure{FailureKind::other, "could not set the request up"}};
        // The constant lines are spelled as std::string because the elements of a braced list must
        // all have one type, and the concatenated ones are strings already.
        for (const auto& line :
             {"authorization: bearer " + request_.providerToken, "apns-topic: " + request_.topic,
              std::string("apns-push-type: alert"), std::string("apns-priority: 10"),
              // curl would otherwise send a form content type.
              std::string("content-type: application/json")}) {
            // One missing field stops the setup, as a push without its token or topic would be
            // refused anyway.
            if (!transfer.addHeaderField(line)) {
                return notSetUp;
            }
        }
        CURL* easy = transfer.handle();
        bool ok = true;
        // The payload's size is set explicitly, so curl does not search for a terminating zero to
        // find its end.
        const auto set = [&](CURLoption option, auto value) {
            ok = ok && curl_easy_setopt(easy, option, value) == CURLE_OK;
        };
        set(CURLOPT_URL, url_.c_str());
        set(CURLOPT_POST, 1L);
        set(CURLOPT_POSTFIELDS, request_.payload.c_str());
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_.payload.size()));
        set(CURLOPT_TIMEOUT_MS, static_cast<long>(settings_.requestTimeout.count()));
        transfer.limitBody(kMaxAnswerBytes);
        // Stops at the first part that failed; whichever it was, the caller gets the same general
        // failure.
        if (!ok || !setConnectionOptions(easy, settings_) || !transfer.trust(settings_.extraCa)) {
            return notSetUp;
        }
        return {};
    }

  private:
    ProviderRequest request_;
    std::string url_;
    // A copy, so the transfer does not depend on the caller's settings staying alive.
    CurlTransportSettings settings_;
};

// Hands the transfer's outcome to the push transport's completion as a provider response.
class ResponseAdapter {
  public:
    explicit ResponseAdapter(PushTransport::Completion completion)
        : completion_(std::move(completion)) {}

    // Fills one side of the response: `failure` when there was no usable outcome, otherwise the
    // status, id and reason. The status is not judged here, so a 410 is passed on as an answer and
    // not as a failure.
    void operator()(curl::Transfer::Outcome outcome) const {
        ProviderResponse response;
        if (!outcome) {
            const Failure& failure = outcome.error();
            response.failure = transportErrorFor(failure.kind);
            // A request cut short by the shutdown needs no words of curl's.
            if (*response.failure != TransportError::ShuttingDown) {
                response.failureDetail = failure.message;
            }
        } else {
            response.status = static_cast<unsigned>(outcome->statusCode);
            // Names are matched in any case because HTTP/1.1, which curl can fall back to, does
            // not fix it, whereas HTTP/2 sends lower case. If the field is repeated the last one
            // wins.
            for (const auto& [name, value] : outcome->headerFields) {
                if (equalIgnoringCase(name, "apns-id")) {
                    response.apnsId = value;
                }
            }
            response.reason = reasonOf(outcome->body);
        }
        // Calling an empty std::function would throw, so a caller that wants no answer may pass
        // none.
        if (completion_) {
            completion_(std::move(response));
        }
    }

  private:
    PushTransport::Completion completion_;
};

// Answers whether the probe got any HTTP answer.
class ProbeAdapter {
  public:
    explicit ProbeAdapter(std::function<void(PushServiceProbe)> completion)
        : completion_(std::move(completion)) {}

    void operator()(curl::Transfer::Outcome outcome) const {
        PushServiceProbe probe;
        // Even a 404 or 500 counts as usable, since it shows that the connection and TLS worked.
        probe.usable = outcome.has_value();
        if (!outcome) {
            probe.problem = std::string(describe(transportErrorFor(outcome.error().kind)));
            // curl's words follow in brackets only when there are some, so no empty pair is left
            // behind.
            if (!outcome.error().message.empty()) {
                probe.problem += " (" + outcome.error().message + ")";
            }
        }
        if (completion_) {
            completion_(std::move(probe));
        }
    }

  private:
    std::function<void(PushServiceProbe)> completion_;
};

}  // namespace

std::unique_ptr<curl::Transfer> makeProbeTransfer(
    const CurlTransportSettings& settings, std::function<void(PushServiceProbe)> completion) {
    // The lambda owns its URL and settings, so it can run after this function has returned. The
    // probe is a plain GET of "/" and carries no provider token.
    auto setup = [url = settings.pushServiceUrl + "/",
                  settings](curl::Transfer& transfer) -> Expected<void, Failure> {
        CURL* easy = transfer.handle();
        // Only the answer's arrival matters, not its body.
        transfer.limitBody(kMaxAnswerBytes);
        // The chain stops at the first option that is refused. curl keeps its own copy of the URL
        // text.
        if (curl_easy_setopt(easy, CURLOPT_URL, url.c_str()) != CURLE_OK ||
            curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L) != CURLE_OK ||
            curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS,
                             static_cast<long>(settings.probeTimeout.count())) != CURLE_OK ||
            !setConnectionOptions(easy, settings) || !transfer.trust(settings.extraCa)) {
            return Unexpected<Failure>{Failure{FailureKind::other, "could not set the probe up"}};
        }
        return {};
    };
    return std::make_unique<curl::Transfer>(std::move(setup), ProbeAdapter(std::move(completion)));
}

std::unique_ptr<curl::Transfer> makeProviderTransfer(ProviderRequest request,
                                                     const CurlTransportSettings& settings,
                                                     PushTransport::Completion completion) {
    // The request moves into the setup and the completion into the adapter, so the transfer owns
    // both and the caller keeps only the settings.
    return std::make_unique<curl::Transfer>(ProviderSetup(std::move(request), settings),
                                            ResponseAdapter(std::move(completion)));
}

}  // namespace corvane::relayd
