#include "pushd/DeviceRoutes.h"

#include <chrono>

#include "pushd/ApiBody.h"
#include "pushd/Log.h"
#include "pushd/ProviderRequestHandler.h"
#include "pushd/UnixTime.h"

namespace corvane::pushd {

namespace {

std::int64_t nowMs() {
    return unixMilliseconds(std::chrono::system_clock::now());
}

void createDevice(ServiceState& state, const ApiRequest& request,
                  const std::shared_ptr<ApiReply>& reply) {
    const auto body = jsonObjectBody(request, {"topic", "environment"});
    if (!body) {
        reply->send(body.error());
        return;
    }
    const auto topic = body->find("topic");
    if (topic == body->end()) {
        reply->send(apiError(400, "MissingMember", "topic"));
        return;
    }
    if (!topic->is_string() || !isTopicText(topic->get<std::string>())) {
        reply->send(apiError(400, "BadValue", "topic"));
        return;
    }
    std::string environment = "development";
    if (const auto given = body->find("environment"); given != body->end()) {
        if (*given != "development" && *given != "production") {
            reply->send(apiError(400, "BadValue", "environment"));
            return;
        }
        environment = given->get<std::string>();
    }
    state.devices.createVirtualDevice(
        topic->get<std::string>(), environment, nowMs(),
        [reply](const DeviceRegistry::Created& created) {
            if (!created.error.empty()) {
                logLine("testing API: cannot keep a virtual device: " + created.error);
                reply->send(apiError(500, "InternalError"));
                return;
            }
            const auto& record = created.record;
            reply->send(ApiResponse{201,
                                    {{"deviceToken", record.deviceToken},
                                     {"topic", record.topic},
                                     {"environment", record.environment},
                                     {"createdAt", record.createdAt.value_or(0)}}});
        });
}

void listDevices(ServiceState& state, const std::shared_ptr<ApiReply>& reply) {
    auto devices = nlohmann::ordered_json::array();
    for (const auto& record : state.devices.records()) {
        devices.push_back(deviceJson(record));
    }
    reply->send(ApiResponse{200, {{"devices", std::move(devices)}}});
}

void retireDevice(ServiceState& state, const RouteParameters& parameters,
                  DeviceRegistry::Retirement how, const std::shared_ptr<ApiReply>& reply) {
    const auto token = parseDeviceToken(parameters.find("token")->second);
    const auto done = [&state, reply,
                       text = token ? token->text() : std::string()](const std::string& error) {
        if (!error.empty()) {
            logLine("testing API: cannot keep a token's change: " + error);
            reply->send(apiError(500, "InternalError"));
            return;
        }
        // A push kept for an absent phone is not delivered once its app is gone.
        state.hub.forget(text);
        // A reset may have come between: then the device is gone.
        const auto* record = state.devices.find(text);
        reply->send(record != nullptr ? ApiResponse{200, deviceJson(*record)}
                                      : apiError(404, "UnknownDeviceToken"));
    };
    if (!token || !state.devices.retire(token->text(), how, nowMs(), done)) {
        reply->send(apiError(404, "UnknownDeviceToken"));
    }
}

}  // namespace

nlohmann::ordered_json deviceJson(const TokenRecord& record) {
    const bool removed = record.unregisteredAt || record.removedAt;
    nlohmann::ordered_json device = {
        {"kind", record.kind == TokenKind::virtualDevice ? "virtual" : "phone"},
        {"deviceToken", record.deviceToken},
        {"topic", record.topic},
        {"environment", record.environment},
        {"state", removed            ? "removed"
                  : record.expiredAt ? "expired"
                                     : "active"}};
    if (record.kind == TokenKind::phone) {
        device["deviceId"] = record.deviceId;
    }
    for (const auto& [name, time] :
         {std::pair{"createdAt", &record.createdAt}, std::pair{"removedAt", &record.removedAt},
          std::pair{"unregisteredAt", &record.unregisteredAt},
          std::pair{"expiredAt", &record.expiredAt}}) {
        if (*time) {
            device[name] = **time;
        }
    }
    return device;
}

void addDeviceRoutes(ApiRouter& router, ServiceState& state) {
    router.add(
        "POST", "/v1/devices",
        [&state](const ApiRequest& request, const RouteParameters&,
                 const std::shared_ptr<ApiReply>& reply) { createDevice(state, request, reply); });
    router.add("GET", "/v1/devices",
               [&state](const ApiRequest&, const RouteParameters&,
                        const std::shared_ptr<ApiReply>& reply) { listDevices(state, reply); });
    router.add("DELETE", "/v1/devices/{token}",
               [&state](const ApiRequest&, const RouteParameters& parameters,
                        const std::shared_ptr<ApiReply>& reply) {
                   retireDevice(state, parameters, DeviceRegistry::Retirement::removed, reply);
               });
    router.add("POST", "/v1/devices/{token}/expire",
               [&state](const ApiRequest&, const RouteParameters& parameters,
                        const std::shared_ptr<ApiReply>& reply) {
                   retireDevice(state, parameters, DeviceRegistry::Retirement::expired, reply);
               });
}

}  // namespace corvane::pushd
