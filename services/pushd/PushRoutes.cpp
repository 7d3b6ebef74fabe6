#include "pushd/PushRoutes.h"

#include <algorithm>
#include <boost/asio/steady_timer.hpp>
#include <charconv>
#include <chrono>

#include "expected/Expected.h"

namespace corvane::pushd {

namespace {

constexpr std::int64_t kDefaultWaitSeconds = 10;
constexpr std::int64_t kMaxWaitSeconds = 60;

template <typename Number>
std::optional<Number> parseNumber(std::string_view text) {
    Number value{};
    const auto* end = text.data() + text.size();
    const auto [next, failure] = std::from_chars(text.data(), end, value);
    if (text.empty() || failure != std::errc() || next != end) {
        return std::nullopt;
    }
    return value;
}

struct PushQuery {
    PushFilter filter;
    std::int64_t waitSeconds = kDefaultWaitSeconds;
};

// The query's members, each at most once; `timeout` only where a wait takes it.
Expected<PushQuery, ApiResponse> parseQuery(const ApiRequest& request, bool takesTimeout) {
    PushQuery query;
    auto& filter = query.filter;
    std::vector<std::string_view> seen;
    for (const auto& [name, value] : request.query) {
        if (std::find(seen.begin(), seen.end(), name) != seen.end()) {
            return Unexpected{apiError(400, "RepeatedMember", name)};
        }
        seen.push_back(name);
        const auto bad = [&name] { return Unexpected{apiError(400, "BadValue", name)}; };
        if (name == "deviceToken") {
            const auto token = parseDeviceToken(value);
            if (!token) {
                return bad();
            }
            filter.deviceToken = token->text();
        } else if (name == "topic") {
            filter.topic = value;
        } else if (name == "apnsId") {
            filter.apnsId = value;
        } else if (name == "pushType") {
            filter.pushType = value;
        } else if (name == "status") {
            filter.status = parseNumber<int>(value);
            if (!filter.status || *filter.status < 100 || *filter.status > 599) {
                return bad();
            }
        } else if (name == "since" || name == "until") {
            const auto time = parseNumber<std::int64_t>(value);
            if (!time || *time < 0) {
                return bad();
            }
            (name == "since" ? filter.since : filter.until) = time;
        } else if (name == "after") {
            filter.after = parseNumber<std::uint64_t>(value);
            if (!filter.after) {
                return bad();
            }
        } else if (name == "limit") {
            filter.limit = parseNumber<std::size_t>(value);
            if (!filter.limit || *filter.limit == 0) {
                return bad();
            }
        } else if (name == "timeout" && takesTimeout) {
            const auto seconds = parseNumber<std::int64_t>(value);
            if (!seconds || *seconds < 0 || *seconds > kMaxWaitSeconds) {
                return bad();
            }
            query.waitSeconds = *seconds;
        } else {
            return Unexpected{apiError(400, "UnknownMember", name)};
        }
    }
    return query;
}

ApiResponse pushesAnswer(const std::vector<PushRecord>& records) {
    auto pushes = nlohmann::ordered_json::array();
    for (const auto& record : records) {
        pushes.push_back(recordJson(record));
    }
    return ApiResponse{200, {{"pushes", std::move(pushes)}}};
}

void listPushes(ServiceState& state, const ApiRequest& request,
                const std::shared_ptr<ApiReply>& reply) {
    const auto query = parseQuery(request, false);
    if (!query) {
        reply->send(query.error());
        return;
    }
    reply->send(pushesAnswer(state.records.find(query->filter)));
}

// Answers at once when records match; otherwise with the first one that does, or none at the
// time-out. A waiter costs an entry and a timer, and goes with its client.
void waitForPushes(ServiceState& state, const boost::asio::any_io_executor& executor,
                   const ApiRequest& request, const std::shared_ptr<ApiReply>& reply) {
    const auto query = parseQuery(request, true);
    if (!query) {
        reply->send(query.error());
        return;
    }
    if (auto matching = state.records.find(query->filter); !matching.empty()) {
        reply->send(pushesAnswer(matching));
        return;
    }
    auto timer = std::make_shared<boost::asio::steady_timer>(executor);
    const auto id =
        state.records.wait(query->filter, [reply, timer](std::vector<PushRecord> matching) {
            timer->cancel();
            reply->send(pushesAnswer(matching));
        });
    timer->expires_after(std::chrono::seconds(query->waitSeconds));
    timer->async_wait([&state, reply, id](const boost::system::error_code& error) {
        if (!error) {
            state.records.cancelWait(id);
            reply->send(pushesAnswer({}));
        }
    });
    reply->onClientGone([&state, timer, id] {
        state.records.cancelWait(id);
        timer->cancel();
    });
}

void streamPushes(ServiceState& state, const ApiRequest& request,
                  const std::shared_ptr<ApiReply>& reply) {
    const auto query = parseQuery(request, false);
    if (!query) {
        reply->send(query.error());
        return;
    }
    auto listening = std::make_shared<std::optional<PushRecords::ListenerId>>();
    const auto sink = reply->startEvents([&state, listening] {
        if (*listening) {
            state.records.stopListening(**listening);
        }
    });
    if (!sink->open()) {
        return;
    }
    auto filter = query->filter;
    filter.after.reset();
    filter.limit.reset();
    *listening =
        state.records.listen([sink, filter](PushRecords::Event event, const PushRecord& record,
                                            const std::string& text) {
            if (filter.matches(record)) {
                sink->sendEvent(event == PushRecords::Event::added ? "push" : "update", text);
            }
        });
}

}  // namespace

void addPushRoutes(ApiRouter& router, ServiceState& state, boost::asio::any_io_executor executor) {
    router.add(
        "GET", "/v1/pushes",
        [&state](const ApiRequest& request, const RouteParameters&,
                 const std::shared_ptr<ApiReply>& reply) { listPushes(state, request, reply); });
    router.add("DELETE", "/v1/pushes",
               [&state](const ApiRequest&, const RouteParameters&,
                        const std::shared_ptr<ApiReply>& reply) {
                   state.records.clear();
                   reply->send(ApiResponse{200, {{"status", "cleared"}}});
               });
    router.add("GET", "/v1/pushes/wait",
               [&state, executor](const ApiRequest& request, const RouteParameters&,
                                  const std::shared_ptr<ApiReply>& reply) {
                   waitForPushes(state, executor, request, reply);
               });
    router.add(
        "GET", "/v1/pushes/stream",
        [&state](const ApiRequest& request, const RouteParameters&,
                 const std::shared_ptr<ApiReply>& reply) { streamPushes(state, request, reply); });
}

}  // namespace corvane::pushd
