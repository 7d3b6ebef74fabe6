#pragma once

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::pushd {

// One request on the testing API, as its HTTP/1.1 session read it.
struct ApiRequest {
    std::string method;                                      // "GET", "POST", "DELETE", ...
    std::string path;                                        // without the query
    std::vector<std::pair<std::string, std::string>> query;  // decoded, in order
    std::string body;
};

// A JSON answer; members keep the order they were added in.
struct ApiResponse {
    int status = 200;
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    std::string allow = {};  // for 405: the methods the path takes ("GET, POST")
};

// A refusal of the request: {"reason": ..., "member": ...}, the member only when one is to blame.
ApiResponse apiError(int status, std::string_view reason, std::string_view member = {});

// A Server-Sent Events stream a handler writes to, for as long as its reader stays.
class ApiEventSink {
  public:
    virtual ~ApiEventSink() = default;
    // One event: "event: <name>" and "data: <data>" (a single line).
    virtual void sendEvent(std::string_view name, std::string_view data) = 0;
    virtual bool open() const = 0;
};

// How a handler answers its request: once, at once or later.
class ApiReply {
  public:
    virtual ~ApiReply() = default;
    virtual void send(ApiResponse response) = 0;
    // For an answer that waits: `cancel` runs when the client goes away before it is sent.
    virtual void onClientGone(std::function<void()> cancel) = 0;
    // Turns the answer into an event stream; `closed` runs once its reader is gone.
    virtual std::shared_ptr<ApiEventSink> startEvents(std::function<void()> closed) = 0;
};

// The path's named parts: "{token}" in "/v1/devices/{token}" gives "token".
using RouteParameters = std::map<std::string, std::string, std::less<>>;
using ApiHandler = std::function<void(const ApiRequest& request, const RouteParameters& parameters,
                                      const std::shared_ptr<ApiReply>& reply)>;

}  // namespace corvane::pushd
