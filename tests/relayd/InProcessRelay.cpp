/*
 * Builds the TLS context and the server on the constructing thread, then gives the event loop a
 * thread of its own, which runs until the loop has no work left. The port is read before that
 * thread starts, so it is valid as soon as the constructor returns.
 */
#include "InProcessRelay.h"

#include <stdexcept>

#include "tls/ServerTls.h"

namespace corvane::relayd::testing {

ServerSettings unlimitedSettings() {
    ServerSettings settings;
    settings.limits = {.perAddress = std::nullopt, .perDevice = std::nullopt};
    settings.timeouts.header = std::chrono::seconds(60);
    return settings;
}

InProcessRelay::InProcessRelay(const std::filesystem::path& certificate,
                               const std::filesystem::path& privateKey,
                               FakePushTransport::Script script, ServerSettings settings)
    : transport_(std::move(script)), settings_(std::move(settings)) {
    // Both failures below throw before the thread exists, so there is nothing to join then.
    auto tls = tls::makeServerTls(certificate, privateKey);
    if (!tls) {
        throw std::runtime_error("cannot use " + certificate.string() + " and " +
                                 privateKey.string() + ": " + tls.error().reason);
    }
    tls_ = std::make_shared<boost::asio::ssl::context>(std::move(*tls));
    auto server =
        HttpsServer::open(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}, tls_, context_);
    if (!server) {
        throw std::runtime_error(server.error().message);
    }
    server_ = std::move(*server);
    port_ = server_->localEndpoint().port();
    server_->run();
    thread_ = std::thread([this] {
        io_.run();
        done_.set_value();
    });
}

InProcessRelay::~InProcessRelay() {
    // Must come before the join, which waits for the loop to end. A test may have called stop()
    // already.
    server_->stop();
    thread_.join();
}

std::string InProcessRelay::url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace corvane::relayd::testing
