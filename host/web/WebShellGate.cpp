/*
 * Answers requests from strings built once in the constructor: allowed hosts and origins, cookie
 * name, content policy. A plain request goes through respond(), which checks host, secret and
 * method in that order before it looks up an asset; an upgrade goes through refuseUpgrade(), which
 * also checks the origin. The first failed check decides the answer. Pages and refusals both come
 * from answer(), so they share one set of headers.
 */
#include "web/WebShellGate.h"

#include <algorithm>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/verb.hpp>

#include "web/WebShellInlineSources.h"

namespace corvane {

namespace http = boost::beast::http;

namespace {

// Only pointer and length are passed on, so the result is valid no longer than the text behind it.
std::string_view view(boost::beast::string_view text) {
    return {text.data(), text.size()};
}

boost::beast::string_view beastView(std::string_view text) {
    return {text.data(), text.size()};
}

// The value of `name` in a query string such as "a=1&secret=abc", or nothing.
std::optional<std::string_view> queryParameter(std::string_view query, std::string_view name) {
    // For "a=1&secret=abc" the first turn takes "a=1" and leaves "secret=abc"; the second finds no
    // '&', takes the rest and empties the query, which ends the loop.
    while (!query.empty()) {
        const std::size_t end = query.find('&');
        const std::string_view pair = query.substr(0, end);
        query = end == std::string_view::npos ? std::string_view{} : query.substr(end + 1);
        const std::size_t equals = pair.find('=');
        // A pair without '=' is skipped. The first match wins, and its value is returned as
        // written, with no percent-decoding.
        if (equals != std::string_view::npos && pair.substr(0, equals) == name) {
            return pair.substr(equals + 1);
        }
    }
    return std::nullopt;
}

std::string_view trimSpaces(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace

WebShellGate::WebShellGate(std::uint16_t port, WebShellSecret secret,
                           std::span<const WebAsset> assets)
    : port_(port), secret_(std::move(secret)), assets_(assets) {
    const std::string suffix = ":" + std::to_string(port);
    hosts_ = {"127.0.0.1" + suffix, "localhost" + suffix, "[::1]" + suffix};
    for (std::size_t i = 0; i < hosts_.size(); ++i) {
        origins_[i] = "http://" + hosts_[i];
    }
    // Cookies are shared by every port of a host, so the name carries the port: two shells
    // running at once must not overwrite each other's cookie.
    cookieName_ = "corvane_shell_" + std::to_string(port);
    // Browsers parse no IPv6 literal in a source list, so [::1] is left to 'self', which
    // covers the page's own ws: address in current browsers.
    contentSecurityPolicy_ = "default-src 'self'; connect-src 'self' ws://" + hosts_[0] + " ws://" +
                             hosts_[1] + "; frame-ancestors 'none'";
    // The page's own inline script and style (written into it by the build) run by their
    // hashes; nothing else inline does.
    const WebShellInlineSources inlineSources = inlineSourcesOf(assets);
    // A directive that is present replaces default-src for its kind, so 'self' has to be repeated
    // beside the hashes. With no hashes nothing is added and default-src still applies.
    const auto allow = [this](std::string_view directive, const std::vector<std::string>& hashes) {
        if (hashes.empty()) {
            return;
        }
        contentSecurityPolicy_ += "; " + std::string(directive) + " 'self'";
        for (const std::string& hash : hashes) {
            contentSecurityPolicy_ += " " + hash;
        }
    };
    allow("script-src", inlineSources.scripts);
    allow("style-src", inlineSources.styles);
}

std::string WebShellGate::openAddress() const {
    return "http://" + hosts_[0] + "/?secret=" + secret_.text();
}

WebShellResponse WebShellGate::respond(const WebShellRequest& request) const {
    if (!hostAllowed(request)) {
        return refusal(request, http::status::misdirected_request, "unknown host\n");
    }
    // Checked before method and path, so a caller without the secret gets the same 403 whether or
    // not the asset exists.
    const Access access = checkSecret(request);
    if (!access.granted) {
        return refusal(request, http::status::forbidden, "missing or wrong secret\n");
    }
    if (request.method() != http::verb::get) {
        WebShellResponse response =
            refusal(request, http::status::method_not_allowed, "only GET is served\n");
        response.set(http::field::allow, "GET");
        return response;
    }
    const std::string_view target = view(request.target());
    // "/?secret=abc" gives "/". Without a '?' find returns npos and substr keeps the whole target.
    std::string_view path = target.substr(0, target.find('?'));
    if (path == "/") {
        path = "/index.html";
    }
    const auto asset = std::ranges::find(assets_, path, &WebAsset::path);
    if (asset == assets_.end()) {
        return refusal(request, http::status::not_found, "not found\n");
    }
    WebShellResponse response = answer(request, http::status::ok, asset->contentType, asset->bytes);
    // The HTTP session reads this flag back to decide whether to wait for another request or
    // close.
    response.keep_alive(request.keep_alive());
    // The page's further requests do not repeat the query, so this cookie carries the secret for
    // them. A request that already came with the cookie is not sent it again.
    if (access.secretInQuery) {
        response.set(http::field::set_cookie,
                     cookieName_ + "=" + secret_.text() + "; Path=/; HttpOnly; SameSite=Strict");
    }
    return response;
}

std::optional<WebShellResponse> WebShellGate::refuseUpgrade(const WebShellRequest& request) const {
    if (!hostAllowed(request)) {
        return refusal(request, http::status::misdirected_request, "unknown host\n");
    }
    // A browser lets a page of any site open a WebSocket here, and Origin names that page.
    // respond() does not ask for it, since browsers leave it out of ordinary GET requests.
    if (!originAllowed(request)) {
        return refusal(request, http::status::forbidden, "foreign origin\n");
    }
    if (!checkSecret(request).granted) {
        return refusal(request, http::status::forbidden, "missing or wrong secret\n");
    }
    return std::nullopt;
}

bool WebShellGate::hostAllowed(const WebShellRequest& request) const {
    const auto hosts = request.equal_range(http::field::host);
    // Exactly one Host header is accepted; none or several fail. The empty range is tested first
    // because std::next must not step past the end.
    if (hosts.first == hosts.second || std::next(hosts.first) != hosts.second) {
        return false;
    }
    return std::ranges::find(hosts_, view(hosts.first->value())) != hosts_.end();
}

bool WebShellGate::originAllowed(const WebShellRequest& request) const {
    const auto origins = request.equal_range(http::field::origin);
    if (origins.first == origins.second || std::next(origins.first) != origins.second) {
        return false;
    }
    return std::ranges::find(origins_, view(origins.first->value())) != origins_.end();
}

// The query is tried before the cookies. A wrong secret in the query is not final: a matching
// cookie still grants access, with secretInQuery false.
WebShellGate::Access WebShellGate::checkSecret(const WebShellRequest& request) const {
    const std::string_view target = view(request.target());
    const std::size_t question = target.find('?');
    if (question != std::string_view::npos) {
        const auto fromQuery = queryParameter(target.substr(question + 1), "secret");
        if (fromQuery && secret_.matches(*fromQuery)) {
            return {.granted = true, .secretInQuery = true};
        }
    }
    const auto cookieHeaders = request.equal_range(http::field::cookie);
    for (auto header = cookieHeaders.first; header != cookieHeaders.second; ++header) {
        std::string_view cookies = view(header->value());
        // "a=1; corvane_shell_8080=abc" splits at ';' into "a=1" and " corvane_shell_8080=abc",
        // whose leading space is trimmed before the name is compared. A cookie with the right name
        // but a wrong value does not end the search.
        while (!cookies.empty()) {
            const std::size_t end = cookies.find(';');
            const std::string_view cookie = trimSpaces(cookies.substr(0, end));
            cookies = end == std::string_view::npos ? std::string_view{} : cookies.substr(end + 1);
            const std::size_t equals = cookie.find('=');
            if (equals != std::string_view::npos && cookie.substr(0, equals) == cookieName_ &&
                secret_.matches(cookie.substr(equals + 1))) {
                return {.granted = true, .secretInQuery = false};
            }
        }
    }
    return {};
}

WebShellResponse WebShellGate::refusal(const WebShellRequest& request, http::status status,
                                       std::string_view reason) const {
    WebShellResponse response = answer(request, status, "text/plain; charset=utf-8", reason);
    // A client that was refused once has nothing more to ask on this connection.
    response.keep_alive(false);
    return response;
}

WebShellResponse WebShellGate::answer(const WebShellRequest& request, http::status status,
                                      std::string_view contentType, std::string_view body) const {
    WebShellResponse response{status, request.version()};
    response.set(http::field::content_type, beastView(contentType));
    response.set("Content-Security-Policy", contentSecurityPolicy_);
    response.set("X-Content-Type-Options", "nosniff");
    // The opening address holds the secret in its query; this keeps the browser from passing that
    // address on in a Referer header.
    response.set("Referrer-Policy", "no-referrer");
    response.set(http::field::cache_control, "no-store");
    // The body is a view and nothing is copied, so the bytes must outlive the write.
    // prepare_payload() derives Content-Length from it and therefore comes after.
    response.body() = {body.data(), body.size()};
    response.prepare_payload();
    return response;
}

}  // namespace corvane
