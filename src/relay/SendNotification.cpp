#include "relay/SendNotification.h"

#include <memory>
#include <optional>
#include <string>

#include "platform/HTTPURLResponse.h"
#include "platform/StandardOutput.h"
#include "platform/URL.h"
#include "platform/URLSession.h"
#include "platform/UTF8.h"
#include "relay/BuildSettings.h"
#include "relay/RelayRequest.h"

namespace corvane {

namespace {

// Runs on the HTTP client's thread and touches no app state: each outcome is at most one write.
void logRelayAnswer(std::optional<Data> body, std::shared_ptr<const URLResponse> response,
                    std::optional<NSError> error) {
    if (error) {
        writeStandardOutputLine("Error: " + error->localizedDescription);
        return;
    }
    if (const auto http = std::dynamic_pointer_cast<const HTTPURLResponse>(response)) {
        const int status = http->statusCode();
        if (status < 200 || status > 299) {
            writeStandardOutputLine("HTTP Status Code: " + std::to_string(status));
            return;
        }
    }
    if (!body) {
        return;
    }
    if (const auto text = decodeUTF8(*body)) {
        writeStandardOutputLine("Response Data: " + *text);
    }
}

}  // namespace

void sendNotification(const RelayRequestTexts& texts) {
    sendNotification(relayBaseAddress, texts);
}

void sendNotification(std::string_view baseAddress, const RelayRequestTexts& texts) {
    std::string address(baseAddress);
    address.append(relaySendPath);
    std::optional<URL> url = URL::withString(address);
    if (!url) {
        writeStandardOutputLine("Invalid URL");
        return;
    }
    // The task is not kept: it runs to its completion on its own.
    URLSession::shared()
        .dataTask(makeRelayRequest(std::move(*url), texts), logRelayAnswer)
        ->resume();
}

}  // namespace corvane
