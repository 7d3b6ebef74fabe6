/*
 * Takes a request's target apart and finds the handler for its method and path. splitTarget fills
 * the decoded path and query that dispatch then works on. Patterns are cut into segments once, in
 * add, and dispatch cuts the path with the same function, so both follow the same slash rules.
 * Routes are tried in the order they were added and the first full match gets the reply; without
 * one, dispatch answers with an apiError itself.
 */
#include "pushd/ApiRouter.h"

#include <charconv>
#include <optional>
#include <string_view>

#include "text/Hex.h"

namespace corvane::pushd {

namespace {

// Empty segments drop out: "/v1//devices/" gives "v1" and "devices", and "/" gives none.
std::vector<std::string> segmentsOf(std::string_view path) {
    std::vector<std::string> segments;
    while (!path.empty()) {
        if (path.front() == '/') {
            path.remove_prefix(1);
            continue;
        }
        const auto end = path.find('/');
        segments.emplace_back(path.substr(0, end));
        path = end == std::string_view::npos ? std::string_view() : path.substr(end);
    }
    return segments;
}

std::optional<std::string> percentDecoded(std::string_view text, bool plusIsSpace) {
    std::string decoded;
    for (std::size_t index = 0; index < text.size(); ++index) {
        const char c = text[index];
        if (c == '+' && plusIsSpace) {
            decoded += ' ';
        } else if (c != '%') {
            decoded += c;
        } else {
            const auto digits = text.substr(index + 1, 2);
            unsigned value = 0;
            // At the end of the text substr may return fewer than two characters, as for "%4", and
            // from_chars below reads two. "%41" gives 65, the letter A.
            if (digits.size() != 2 || !text::isHex(digits)) {
                return std::nullopt;
            }
            std::from_chars(digits.data(), digits.data() + 2, value, 16);
            decoded += static_cast<char>(value);
            index += 2;
        }
    }
    return decoded;
}

// A parameter needs a name, so "{}" is matched literally.
bool isParameter(std::string_view segment) {
    return segment.size() > 2 && segment.front() == '{' && segment.back() == '}';
}

}  // namespace

// On false the request may be half filled: a bad query item leaves the path and the items before
// it in place.
bool splitTarget(std::string_view target, ApiRequest& request) {
    if (!target.starts_with('/')) {
        return false;
    }
    const auto question = target.find('?');
    const auto path = percentDecoded(target.substr(0, question), false);
    if (!path) {
        return false;
    }
    request.path = *path;
    request.query.clear();
    if (question == std::string_view::npos) {
        return true;
    }
    auto rest = target.substr(question + 1);
    while (!rest.empty()) {
        const auto amp = rest.find('&');
        const auto item = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
        if (item.empty()) {
            continue;
        }
        // Splitting comes before decoding, so an encoded "%3D" or "%26" stays inside its key or
        // value. "a=b=c" gives "a" and "b=c"; "a" alone gives an empty value.
        const auto equals = item.find('=');
        const auto key = percentDecoded(item.substr(0, equals), true);
        const auto value = percentDecoded(
            equals == std::string_view::npos ? std::string_view() : item.substr(equals + 1), true);
        if (!key || !value) {
            return false;
        }
        request.query.emplace_back(*key, *value);
    }
    return true;
}

ApiResponse apiError(int status, std::string_view reason, std::string_view member) {
    ApiResponse response{status, {{"reason", reason}}};
    if (!member.empty()) {
        response.body["member"] = member;
    }
    return response;
}

void ApiRouter::add(std::string method, const std::string& pattern, ApiHandler handler) {
    routes_.push_back(Route{std::move(method), segmentsOf(pattern), std::move(handler)});
}

void ApiRouter::dispatch(const ApiRequest& request, const std::shared_ptr<ApiReply>& reply) const {
    const auto segments = segmentsOf(request.path);
    std::string allowed;
    for (const auto& route : routes_) {
        // Equal sizes also keep route.segments[index] in range below.
        if (route.segments.size() != segments.size()) {
            continue;
        }
        RouteParameters parameters;
        bool matches = true;
        for (std::size_t index = 0; index < segments.size() && matches; ++index) {
            const auto& wanted = route.segments[index];
            if (isParameter(wanted)) {
                parameters[wanted.substr(1, wanted.size() - 2)] = segments[index];
            } else {
                matches = wanted == segments[index];
            }
        }
        if (!matches) {
            continue;
        }
        if (route.method == request.method) {
            route.handler(request, parameters, reply);
            return;
        }
        // The path fits but the method does not: keep looking, and collect the method for the 405,
        // as in "GET, POST".
        allowed += (allowed.empty() ? "" : ", ") + route.method;
    }
    // Nothing collected means that no route has this path.
    if (allowed.empty()) {
        reply->send(apiError(404, "NotFound"));
        return;
    }
    auto refusal = apiError(405, "MethodNotAllowed");
    refusal.allow = std::move(allowed);
    reply->send(std::move(refusal));
}

}  // namespace corvane::pushd
