#pragma once

#include <string>
#include <vector>

#include "pushd/ApiExchange.h"

namespace corvane::pushd {

// The testing API's paths: each route a method and a pattern of segments, "{name}" standing for
// any one segment. A path no route has is 404 NotFound; a known path asked with another method
// is 405 MethodNotAllowed.
class ApiRouter {
  public:
    void add(std::string method, const std::string& pattern, ApiHandler handler);
    void dispatch(const ApiRequest& request, const std::shared_ptr<ApiReply>& reply) const;

  private:
    struct Route {
        std::string method;
        std::vector<std::string> segments;
        ApiHandler handler;
    };
    std::vector<Route> routes_;
};

// Splits a request target ("/v1/pushes?topic=a%2Eb") into its path and decoded query; false
// when it is not an origin-form target or holds a bad percent escape.
bool splitTarget(std::string_view target, ApiRequest& request);

}  // namespace corvane::pushd
