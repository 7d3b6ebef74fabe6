#include "web/WebShellServer.h"

#include <boost/asio/error.hpp>
#include <boost/asio/ip/address_v4.hpp>

#include "web/WebShellGate.h"
#include "web/WebShellListener.h"
#include "web/WebShellSecret.h"
#include "web/WebShellState.h"

namespace corvane {

namespace net = boost::asio;

WebShellServer::WebShellServer(net::io_context& context, Options options)
    : context_(context), options_(options) {}

WebShellServer::~WebShellServer() {
    stop();
}

boost::system::error_code WebShellServer::start() {
    if (listener_) {
        return net::error::already_started;
    }
    auto secret = WebShellSecret::generate();
    if (!secret) {
        return boost::system::errc::make_error_code(boost::system::errc::io_error);
    }
    auto listener = std::make_shared<WebShellListener>(context_);
    const net::ip::tcp::endpoint endpoint{net::ip::address_v4::loopback(), options_.port};
    if (const boost::system::error_code error = listener->listen(endpoint)) {
        return error;
    }
    WebShellGate gate{listener->port(), std::move(*secret), options_.assets};
    openAddress_ = gate.openAddress();
    state_ =
        std::make_shared<WebShellState>(std::move(gate), options_.limits, std::move(handlers_));
    listener_ = std::move(listener);
    listener_->run(state_);
    return {};
}

std::uint16_t WebShellServer::port() const {
    return listener_ ? listener_->port() : 0;
}

void WebShellServer::setHandlers(WebShellHandlers handlers) {
    if (state_) {
        state_->setHandlers(std::move(handlers));
    } else {
        handlers_ = std::move(handlers);
    }
}

bool WebShellServer::send(WebClientId client, std::string message) {
    return state_ && state_->send(client, std::make_shared<const std::string>(std::move(message)));
}

void WebShellServer::broadcast(std::string message) {
    if (state_) {
        state_->broadcast(std::make_shared<const std::string>(std::move(message)));
    }
}

void WebShellServer::stop() {
    if (listener_) {
        listener_->stop();
    }
    if (state_) {
        state_->stop();
    }
}

}  // namespace corvane
