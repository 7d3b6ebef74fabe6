/*
 * Serves the failure rules over HTTP: handlers on /v1/rules read and change state.rules and answer
 * in JSON. A new rule is parsed, handed to the rule store, which may refuse it with a reason, and
 * read back by its id for the answer. The handlers keep a reference to the service state, so the
 * state has to outlive the router.
 */
#include "pushd/RuleRoutes.h"

#include <string>

#include "pushd/Log.h"

namespace corvane::pushd {

namespace {

ApiResponse refusedRule(const RuleProblem& problem) {
    ApiResponse response;
    response.status = 400;
    response.body["reason"] = problem.reason;
    // The member is left out when the problem concerns no single one, so a client must not count
    // on it.
    if (!problem.member.empty()) {
        response.body["member"] = problem.member;
    }
    response.body["detail"] = problem.message;
    return response;
}

void addRule(ServiceState& state, const ApiRequest& request,
             const std::shared_ptr<ApiReply>& reply) {
    // With exceptions off, text that is not JSON comes back as a discarded value, which the next
    // check turns into a 400.
    const auto rule = nlohmann::json::parse(request.body, nullptr, /*allow_exceptions=*/false);
    if (rule.is_discarded() || !rule.is_object()) {
        reply->send(apiError(400, "MalformedJson"));
        return;
    }
    const auto added = state.rules.add(rule);
    if (!added) {
        reply->send(refusedRule(added.error()));
        return;
    }
    logLine("testing API: failure rule " + *added + " added");
    // The lookup follows the add directly in the same call, so the new id is expected to be there.
    reply->send(ApiResponse{201, nlohmann::ordered_json(*state.rules.find(*added))});
}

}  // namespace

void addRuleRoutes(ApiRouter& router, ServiceState& state) {
    router.add("GET", "/v1/rules",
               [&state](const ApiRequest&, const RouteParameters&,
                        const std::shared_ptr<ApiReply>& reply) {
                   reply->send(ApiResponse{200, {{"rules", state.rules.list()}}});
               });
    router.add(
        "POST", "/v1/rules",
        [&state](const ApiRequest& request, const RouteParameters&,
                 const std::shared_ptr<ApiReply>& reply) { addRule(state, request, reply); });
    router.add("DELETE", "/v1/rules",
               [&state](const ApiRequest&, const RouteParameters&,
                        const std::shared_ptr<ApiReply>& reply) {
                   state.rules.clear();
                   reply->send(ApiResponse{200, {{"status", "cleared"}}});
               });
    router.add("DELETE", "/v1/rules/{id}",
               [&state](const ApiRequest&, const RouteParameters& parameters,
                        const std::shared_ptr<ApiReply>& reply) {
                   // The result of find is used unchecked: the name here must match the {id}
                   // placeholder in the path above.
                   const auto& id = parameters.find("id")->second;
                   reply->send(state.rules.remove(id) ? ApiResponse{200, {{"removed", id}}}
                                                      : apiError(404, "UnknownRule"));
               });
}

}  // namespace corvane::pushd
