#include "pushd/TestingApi.h"

#include "pushd/DeviceRoutes.h"
#include "pushd/Log.h"

namespace corvane::pushd {

namespace {

void reset(ServiceState& state, const std::shared_ptr<ApiReply>& reply) {
    state.devices.resetTestingChanges([reply](const std::string& error) {
        if (!error.empty()) {
            logLine("testing API: cannot keep the reset: " + error);
            reply->send(apiError(500, "InternalError"));
            return;
        }
        reply->send(ApiResponse{200, {{"status", "reset"}}});
    });
}

}  // namespace

std::shared_ptr<const ApiRouter> makeTestingApiRouter(ServiceState& state) {
    auto router = std::make_shared<ApiRouter>();
    addDeviceRoutes(*router, state);
    router->add("POST", "/v1/reset",
                [&state](const ApiRequest&, const RouteParameters&,
                         const std::shared_ptr<ApiReply>& reply) { reset(state, reply); });
    return router;
}

}  // namespace corvane::pushd
