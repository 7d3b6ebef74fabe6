#include "relay/RelayRequest.h"

#include "platform/JSONSerialization.h"

namespace corvane {

namespace {

constexpr TimeInterval relayIdleTimeout = 60.0;

}  // namespace

std::string relayUserAgent(std::string_view deviceModel, std::string_view systemVersion) {
    std::string userAgent = "Corvane/1.00 | ";
    userAgent.append(deviceModel);
    userAgent.append("OS ");
    userAgent.append(systemVersion);
    return userAgent;
}

URLRequest makeRelayRequest(URL url, const RelayRequestTexts& texts) {
    JSONObject body = JSONObject::object();
    body["title"] = texts.title;
    body["subTitle"] = texts.subtitle;
    body["deviceToken"] = texts.deviceToken;

    URLRequest request(std::move(url), URLRequest::CachePolicy::useProtocolCachePolicy,
                       relayIdleTimeout);
    request.setHTTPMethod("POST");
    request.addValue("application/json", "Content-Type");
    request.addValue(relayUserAgent(texts.deviceModel, texts.systemVersion), "User-Agent");
    // A text that is not valid UTF-8 cannot be encoded; the relay then gets the request
    // without a body and answers for itself.
    request.setHTTPBody(JSONSerialization::data(body));
    return request;
}

}  // namespace corvane
