#pragma once

#include <array>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/span_body.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "web/WebAsset.h"
#include "web/WebShellSecret.h"

namespace corvane {

using WebShellRequest = boost::beast::http::request<boost::beast::http::string_body>;
// Every body the gate answers with is static (an embedded asset or a fixed refusal text); the
// HTTP session may point a page's at that page with the last message filled in.
using WebShellResponse = boost::beast::http::response<boost::beast::http::span_body<const char>>;

// Decides what each request to the web shell gets, with no sockets involved. Only a page from
// this very server may reach it: the Host header must name the bound loopback port (against DNS
// rebinding), every request must carry the secret (query parameter or the cookie that a request
// with the query parameter sets), and an upgrade must come from the shell's own origin.
class WebShellGate {
  public:
    WebShellGate(std::uint16_t port, WebShellSecret secret, std::span<const WebAsset> assets);

    // The answer to a request that is not a WebSocket upgrade: an asset or a refusal.
    WebShellResponse respond(const WebShellRequest& request) const;

    // The refusal of a WebSocket upgrade, or nothing when the upgrade may go ahead.
    std::optional<WebShellResponse> refuseUpgrade(const WebShellRequest& request) const;

    // The address the user opens, secret included.
    std::string openAddress() const;

  private:
    struct Access {
        bool granted = false;
        bool secretInQuery = false;
    };

    bool hostAllowed(const WebShellRequest& request) const;
    bool originAllowed(const WebShellRequest& request) const;
    Access checkSecret(const WebShellRequest& request) const;
    WebShellResponse refusal(const WebShellRequest& request, boost::beast::http::status status,
                             std::string_view reason) const;
    WebShellResponse answer(const WebShellRequest& request, boost::beast::http::status status,
                            std::string_view contentType, std::string_view body) const;

    std::uint16_t port_;
    WebShellSecret secret_;
    std::span<const WebAsset> assets_;
    std::array<std::string, 3> hosts_;
    std::array<std::string, 3> origins_;
    std::string cookieName_;
    std::string contentSecurityPolicy_;
};

}  // namespace corvane
