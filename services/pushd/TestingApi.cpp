/*
 * Builds the testing API's router by letting each group of routes add itself, then adds the reset,
 * which cuts across the groups. The handlers added here share one service state by reference, so
 * it must outlive the router returned.
 */
#include "pushd/TestingApi.h"

#include "pushd/DeviceRoutes.h"
#include "pushd/Log.h"
#include "pushd/PushRoutes.h"
#include "pushd/RuleRoutes.h"

namespace corvane::pushd {

namespace {

void reset(ServiceState& state, const std::shared_ptr<ApiReply>& reply) {
    // Records and rules go at once: a push that comes while the devices' change is written belongs
    // to the next test.
    state.records.clear();
    state.rules.clear();
    // The answer waits for this callback, which holds its own share of the reply. An empty error
    // means success; with an error the client gets a 500, though records and rules are already
    // cleared.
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

std::shared_ptr<const ApiRouter> makeTestingApiRouter(ServiceState& state,
                                                      boost::asio::any_io_executor executor) {
    auto router = std::make_shared<ApiRouter>();
    addDeviceRoutes(*router, state);
    addPushRoutes(*router, state, std::move(executor));
    addRuleRoutes(*router, state);
    router->add("POST", "/v1/reset",
                [&state](const ApiRequest&, const RouteParameters&,
                         const std::shared_ptr<ApiReply>& reply) { reset(state, reply); });
    return router;
}

}  // namespace corvane::pushd
