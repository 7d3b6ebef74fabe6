#include "InProcessRelay.h"

#include <stdexcept>

#include "relayd/ServerTls.h"

namespace corvane::relayd::testing {

InProcessRelay::InProcessRelay(const std::filesystem::path& certificate,
                               const std::filesystem::path& privateKey,
                               FakePushTransport::Script script)
    : transport_(std::move(script)) {
    std::string error;
    tls_ = makeServerTls(certificate, privateKey, error);
    if (!tls_) {
        throw std::runtime_error(error);
    }
    listener_ = Listener::open(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}, *tls_,
                               forwarder_, log_, error);
    if (!listener_) {
        throw std::runtime_error(error);
    }
    port_ = listener_->localEndpoint().port();
    listener_->run();
    thread_ = std::thread([this] {
        io_.run();
        done_.set_value();
    });
}

InProcessRelay::~InProcessRelay() {
    listener_->stop();
    thread_.join();
}

std::string InProcessRelay::url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace corvane::relayd::testing
