#include "pushd/RuleRoutes.h"

#include <string>

#include "pushd/Log.h"

namespace corvane::pushd {

namespace {

// A rule's problem as FailureRules words it ("match.probability must be …") becomes the API's
// refusal naming that member; the cap on rules names none.
ApiResponse refusedRule(const std::string& problem) {
    ApiResponse response;
    response.status = 400;
    const auto space = problem.find(' ');
    const bool namesMember = space != std::string::npos &&
                             (problem.starts_with("match") || problem.starts_with("action"));
    response.body["reason"] = namesMember ? "BadValue" : "TooManyRules";
    if (namesMember) {
        response.body["member"] = problem.substr(0, space);
    }
    response.body["detail"] = problem;
    return response;
}

void addRule(ServiceState& state, const ApiRequest& request,
             const std::shared_ptr<ApiReply>& reply) {
    const auto rule = nlohmann::json::parse(request.body, nullptr, /*allow_exceptions=*/false);
    if (rule.is_discarded() || !rule.is_object()) {
        reply->send(apiError(400, "MalformedJson"));
        return;
    }
    const auto added = state.rules.add(rule);
    if (!added) {
        reply->send(refusedRule(added.error().message));
        return;
    }
    logLine("testing API: failure rule " + *added + " added");
    for (const auto& listed : state.rules.list()) {
        if (listed.value("id", "") == *added) {
            reply->send(ApiResponse{201, nlohmann::ordered_json(listed)});
            return;
        }
    }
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
                   const auto& id = parameters.find("id")->second;
                   reply->send(state.rules.remove(id) ? ApiResponse{200, {{"removed", id}}}
                                                      : apiError(404, "UnknownRule"));
               });
}

}  // namespace corvane::pushd
