#include "host/curl/URLRequestTransfer.h"

#include <curl/curl.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>

#include "host/curl/URLErrorForFailure.h"
#include "platform/HTTPURLResponse.h"

namespace corvane {

namespace {

using curl::Failure;
using curl::FailureKind;
using SetupResult = Expected<void, Failure>;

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

Unexpected<Failure> refused() {
    return Unexpected{Failure{FailureKind::invalidRequest, "the request cannot be sent"}};
}

// Sets the easy handle up for one request.
class RequestSetup {
  public:
    RequestSetup(URLRequest request, URLRequestTransferSettings settings)
        : request_(std::move(request)), settings_(std::move(settings)) {}

    SetupResult operator()(curl::Transfer& transfer) const {
        CURL* easy = transfer.handle();
        const std::string& address = request_.url().absoluteString();
        const char* allowedSchemes = startsWithHTTPS(address) ? "https" : "http,https";
        curl_easy_setopt(easy, CURLOPT_URL, address.c_str());
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        // Redirects are followed as the platform does, but never from HTTPS down to HTTP.
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy, CURLOPT_MAXREDIRS, maximumRedirects);
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, allowedSchemes);
        curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
        if (auto set = setMethodAndBody(transfer); !set) {
            return set;
        }
        if (auto set = setHeaderFields(transfer); !set) {
            return set;
        }
        if (auto set = setTimeouts(transfer); !set) {
            return set;
        }
        // Verification is on by default; saying so here keeps it visible. Nothing turns it off.
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        return transfer.trust(settings_.trustAnchors);
    }

  private:
    // A request is sent at most once: curl resends one on its own when a reused connection
    // dies before any answer byte, even if the server read it whole and acted on it. A body
    // goes through Transfer::sendBodyAtMostOnce, which refuses that resend and keeps the
    // connection reuse; any other request without a body but GET and HEAD has nothing for curl
    // to rewind, so it takes a new connection, on which curl never resends.
    SetupResult setMethodAndBody(curl::Transfer& transfer) const {
        CURL* easy = transfer.handle();
        const std::string& method = request_.httpMethod();
        if (!isToken(method)) {
            return refused();
        }
        if (const auto& body = request_.httpBody(); body || method == "POST") {
            if (!body || body->empty()) {
                curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
            }
            // A POST without a body still says so, with a zero length.
            if (auto set = transfer.sendBodyAtMostOnce(
                    body ? std::string(body->begin(), body->end()) : std::string());
                !set) {
                return set;
            }
            if (method != "POST") {
                curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
            }
        } else if (method == "GET") {
            curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        } else if (method == "HEAD") {
            curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
        } else {
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
            curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
        }
        return {};
    }

    SetupResult setHeaderFields(curl::Transfer& transfer) const {
        for (const auto& [name, value] : request_.allHTTPHeaderFields()) {
            if (!isToken(name) || !isSendableFieldValue(value)) {
                return refused();
            }
            // curl drops a field written "Name:", so an empty value is written "Name;".
            if (auto added =
                    transfer.addHeaderField(value.empty() ? name + ";" : name + ": " + value);
                !added) {
                return added;
            }
        }
        // The body goes at once: waiting for "100 Continue" only adds a round trip.
        if (!request_.value("Expect")) {
            return transfer.addHeaderField("Expect:");
        }
        return {};
    }

    SetupResult setTimeouts(curl::Transfer& transfer) const {
        // The timeout interval bounds idleness, not the whole transfer: the connection must be
        // made within it, and the transfer fails once no byte went either way for that long.
        // curl's low-speed limit is not used: it averages over seconds, so it would also end an
        // answer that is slow but never idle that long.
        double seconds =
            request_.timeoutInterval() > 0 ? request_.timeoutInterval() : defaultIdleTimeoutSeconds;
        if (settings_.idleTimeoutCap) {
            seconds =
                std::min(seconds, std::chrono::duration<double>(*settings_.idleTimeoutCap).count());
        }
        const long milliseconds = std::max(1L, std::lround(seconds * 1000.0));
        CURL* easy = transfer.handle();
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, milliseconds);
        return transfer.failWhenIdleFor(std::chrono::milliseconds(milliseconds));
    }

    URLRequest request_;
    URLRequestTransferSettings settings_;
};

// Hands the outcome to the URLSession's completion handler as the platform's values.
class CompletionAdapter {
  public:
    explicit CompletionAdapter(URLSession::CompletionHandler handler)
        : handler_(std::move(handler)) {}

    void operator()(curl::Transfer::Outcome outcome) const {
        if (!outcome) {
            call(std::nullopt, nullptr, urlErrorFor(outcome.error().kind));
            return;
        }
        curl::Response& answer = *outcome;
        auto response =
            std::make_shared<HTTPURLResponse>(URL::withString(answer.effectiveUrl),
                                              answer.statusCode, std::move(answer.headerFields));
        call(Data(answer.body.begin(), answer.body.end()), std::move(response), std::nullopt);
    }

  private:
    void call(std::optional<Data> body, std::shared_ptr<const URLResponse> response,
              std::optional<NSError> error) const noexcept {
        try {
            handler_(std::move(body), std::move(response), std::move(error));
        } catch (const std::exception& exception) {
            std::cerr << "corvane: a URLSession completion handler threw: " << exception.what()
                      << '\n';
        } catch (...) {
            std::cerr << "corvane: a URLSession completion handler threw\n";
        }
    }

    URLSession::CompletionHandler handler_;
};

}  // namespace

std::unique_ptr<curl::Transfer> makeURLRequestTransfer(
    URLRequest request, URLSession::CompletionHandler completionHandler,
    URLRequestTransferSettings settings) {
    return std::make_unique<curl::Transfer>(RequestSetup(std::move(request), std::move(settings)),
                                            CompletionAdapter(std::move(completionHandler)));
}

}  // namespace corvane
