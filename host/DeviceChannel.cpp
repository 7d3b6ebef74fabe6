#include "DeviceChannel.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <cstdio>
#include <cstdlib>

#include "curl/UrlSyntax.h"
#include "devicechannel/DeviceMessages.h"
#include "logtext/LogText.h"
#include "tls/ClientTls.h"
#include "tls/TrustAnchors.h"

namespace corvane {

namespace {

// The code of the NSError given to onRegistrationFailure, the same whether the service answered
// with an error or the connection failed.
constexpr long kRegistrationFailed = 3000;
// 65536 bytes, handed to the socket as its limit for one incoming message.
constexpr std::size_t kMaxMessageBytes = 64 * 1024;

// The port stays text because the resolver takes it that way; the host carries no IPv6 brackets.
struct ParsedUrl {
    std::string host, port, path;
};

// A wss:// address's host, port and path.
std::optional<ParsedUrl> parseUrl(const std::string& url) {
    auto parts = curl::splitUrl(url);
    if (!parts || parts->scheme != "wss") {
        return std::nullopt;
    }
    return ParsedUrl{std::move(parts->host), parts->port.value_or("443"), std::move(parts->path)};
}

// Reads hex digits of either case in pairs. An odd length or one stray character gives nullopt, so
// a caller never gets part of a token.
std::optional<Data> tokenBytes(const std::string& hex) {
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if (c >= 'a' && c <= 'f') {
            return c - 'a' + 10;
        }
        if (c >= 'A' && c <= 'F') {
            return c - 'A' + 10;
        }
        return -1;
    };
    if (hex.size() % 2 != 0) {
        return std::nullopt;
    }
    Data bytes;
    for (std::size_t index = 0; index < hex.size(); index += 2) {
        const int high = digit(hex[index]);
        const int low = digit(hex[index + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        // "a7" gives 10 * 16 + 7 = 167. The largest pair, "ff", gives 255, so the cast loses
        // nothing.
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return bytes;
}

// Verified TLS to the push service: the system's store and the extra CA, when it loads. The
// system's store is read as its folder of certificates named by their hash, each read when a
// chain needs it: loading the whole bundle held up the phone's start by tens of milliseconds,
// for a certificate that a local push service never uses.
boost::asio::ssl::context deviceChannelTls(const std::string& extraCaFile) {
    std::optional<tls::TrustAnchors> anchors;
    if (!extraCaFile.empty()) {
        auto loaded = tls::TrustAnchors::fromPemFile(extraCaFile);
        if (loaded) {
            anchors.emplace(std::move(*loaded));
        } else {
            std::fprintf(stderr, "corvane: cannot load the CA file %s: %s\n", extraCaFile.c_str(),
                         loaded.error() == tls::TrustAnchors::LoadError::cannotRead
                             ? "cannot read it"
                             : "it holds no PEM certificate");
        }
    }
    auto made = tls::makeClientTls(
        {.extraAnchors = anchors ? &*anchors : nullptr, .systemStoreOnDemand = true});
    if (made) {
        return std::move(*made);
    }
    std::fprintf(stderr, "corvane: the push service's TLS: %s\n", made.error().message.c_str());
    // Trusts nothing: every handshake fails, and registration with it.
    boost::asio::ssl::context refusing(boost::asio::ssl::context::tls_client);
    refusing.set_verify_mode(boost::asio::ssl::verify_peer);
    return refusing;
}

}  // namespace

// The constructor is private, out of reach of std::make_shared, hence the plain new. The object
// must be owned by a shared_ptr before connect() runs, or shared_from_this() throws.
std::shared_ptr<DeviceChannel> DeviceChannel::create(boost::asio::io_context& context,
                                                     Options options, Handlers handlers) {
    return std::shared_ptr<DeviceChannel>(
        new DeviceChannel(context, std::move(options), std::move(handlers)));
}

DeviceChannel::DeviceChannel(boost::asio::io_context& context, Options options, Handlers handlers)
    : context_(context),
      options_(std::move(options)),
      handlers_(std::move(handlers)),
      resolver_(context),
      reconnectTimer_(context),
      nextReconnectDelay_(options_.reconnectDelay) {
    tls_ = deviceChannelTls(options_.extraCaFile);
    if (auto parsed = parseUrl(options_.url)) {
        host_ = parsed->host;
        port_ = parsed->port;
        path_ = parsed->path;
    }
}

void DeviceChannel::registerForToken() {
    wantsToken_ = true;
    if (host_.empty()) {
        ++tokenRequestsWaiting_;
        fail("the push service address " + options_.url + " is not a wss:// address", {});
        return;
    }
    if (open_) {
        sendRegistration(Awaited::tokenForApp);
        return;
    }
    ++tokenRequestsWaiting_;
    if (!connecting_) {
        connect();
    }
}

void DeviceChannel::removeApp(std::int64_t removedAtMs) {
    if (!removal_) {
        removal_ = removedAtMs;
    }
    // The removed app hears of nothing more: its requests end without an answer.
    wantsToken_ = false;
    tokenRequestsWaiting_ = 0;
    for (auto& awaited : awaited_) {
        if (awaited == Awaited::tokenForApp) {
            awaited = Awaited::quietToken;
        }
    }
    if (host_.empty() || closed_) {
        return;
    }
    if (open_) {
        sendRemoval();
    } else if (!connecting_) {
        connect();
    }
}

// What a new connection sends first. A removal pushd has not answered goes before any
// registration of a new install, which must get a new token; the device names itself first,
// since a reset is for the device of the connection.
void DeviceChannel::greet() {
    identified_ = false;
    const bool removing = removal_.has_value();
    if (removing) {
        sendRegistration(Awaited::quietToken);
        sendRemoval();
    }
    if (tokenRequestsWaiting_ > 0) {
        for (; tokenRequestsWaiting_ > 0; --tokenRequestsWaiting_) {
            sendRegistration(Awaited::tokenForApp);
        }
    } else if (wantsToken_) {
        // Register again (this receives what was kept while away). The token that comes back
        // is the same one, so the app need not hear of it, unless a removal went just before:
        // then it may be a new one.
        sendRegistration(removing ? Awaited::tokenForApp : Awaited::quietToken);
    }
}

void DeviceChannel::sendRegistration(Awaited awaited) {
    awaited_.push_back(awaited);
    send(devicechannel::toText(
        devicechannel::RegisterMessage{options_.deviceId, options_.topic, options_.environment}));
}

void DeviceChannel::sendRemoval() {
    awaited_.push_back(Awaited::removal);
    send(devicechannel::toText(devicechannel::ResetMessage{options_.topic, removal_}));
}

std::optional<DeviceChannel::Awaited> DeviceChannel::takeAwaited() {
    if (awaited_.empty()) {
        return std::nullopt;
    }
    const Awaited front = awaited_.front();
    awaited_.pop_front();
    return front;
}

// closed_ is set before the cancelling, because the cancelled operations still run their callbacks
// with an error. fail() then sees the flag and neither reports nor reconnects.
void DeviceChannel::close() {
    closed_ = true;
    reconnectTimer_.cancel();
    resolver_.cancel();
    // There is no socket before the first connect().
    if (socket_) {
        socket_->lowestLayer().cancel();
        socket_->lowestLayer().close();
    }
}

// Starts one attempt. Both callers first check that neither open_ nor connecting_ is set, since
// this replaces socket_.
void DeviceChannel::connect() {
    connecting_ = true;
    // A bundle named by SSL_CERT_FILE is trusted too, as OpenSSL's default paths would; read
    // at the first connection, not at start (the system's bundle takes tens of milliseconds).
    if (!bundleRead_) {
        bundleRead_ = true;
        if (std::getenv(X509_get_default_cert_file_env()) != nullptr) {
            SSL_CTX_set_default_verify_file(tls_.native_handle());
        }
    }
    // A TLS stream cannot be used again after it was closed, so each attempt gets a new one.
    socket_ = std::make_unique<wire::TlsWebSocket>(context_.get_executor(), tls_);
    resolver_.async_resolve(host_, port_, [self = shared_from_this()](auto error, auto endpoints) {
        self->onResolved(error, endpoints);
    });
}

void DeviceChannel::onResolved(boost::system::error_code error,
                               boost::asio::ip::tcp::resolver::results_type endpoints) {
    if (error) {
        return fail("cannot find the push service", error);
    }
    auto& tcp = socket_->lowestLayer();
    // One limit for the TCP connect and the TLS handshake together: it is lifted only in
    // onTlsHandshake(). The name lookup comes earlier and is not covered.
    tcp.expires_after(std::chrono::seconds(15));
    tcp.async_connect(endpoints, [self = shared_from_this()](auto connectError, auto) {
        self->onConnected(connectError);
    });
}

void DeviceChannel::onConnected(boost::system::error_code error) {
    if (error) {
        return fail("cannot connect to the push service", error);
    }
    // The name has to be set before the handshake starts; a result that tests true means it could
    // not be.
    if (socket_->requireServerName(host_)) {
        return fail("cannot set the push service's host name", {});
    }
    socket_->tlsHandshake(
        boost::asio::ssl::stream_base::client,
        [self = shared_from_this()](auto handshakeError) { self->onTlsHandshake(handshakeError); });
}

void DeviceChannel::onTlsHandshake(boost::system::error_code error) {
    if (error) {
        return fail("a secure connection to the push service could not be made", error);
    }
    // From here the WebSocket's own time-outs take over. Left in place, the 15 seconds would go on
    // to cut off a healthy connection.
    socket_->lowestLayer().expires_never();
    // Beast pings after half the idle time without a frame and ends the read with a time-out
    // after all of it; any frame, the pong included, counts.
    auto timeouts =
        boost::beast::websocket::stream_base::timeout::suggested(boost::beast::role_type::client);
    // With the default of 30 seconds, a ping goes out after 15 quiet seconds.
    timeouts.idle_timeout = options_.deadConnectionTimeout;
    timeouts.keep_alive_pings = true;
    socket_->setTimeouts(timeouts);
    socket_->readMessageMax(kMaxMessageBytes);
    socket_->handshake(host_ + ":" + port_, path_,
                       [self = shared_from_this()](auto handshakeError) {
                           self->onWebSocketHandshake(handshakeError);
                       });
}

void DeviceChannel::onWebSocketHandshake(boost::system::error_code error) {
    if (error) {
        return fail("the push service refused the device channel", error);
    }
    connecting_ = false;
    open_ = true;
    nextReconnectDelay_ = options_.reconnectDelay;
    std::fprintf(stderr, "corvane: connected to the push service at %s\n", options_.url.c_str());
    read();
    greet();
}

void DeviceChannel::read() {
    socket_->read(buffer_, [self = shared_from_this()](auto error, auto bytes) {
        self->onRead(error, bytes);
    });
}

void DeviceChannel::onRead(boost::system::error_code error, std::size_t) {
    if (error) {
        return fail("the device channel closed", error);
    }
    const std::string text = boost::beast::buffers_to_string(buffer_.data());
    // The next read appends to the buffer, so without this a message would arrive glued to the one
    // before it.
    buffer_.consume(buffer_.size());
    handleMessage(text);
    read();
}

void DeviceChannel::handleMessage(const std::string& text) {
    auto message = devicechannel::parseServiceMessage(text);
    if (!message) {
        // A type this side does not know is left alone, as the protocol may grow.
        if (message.error().reason != "UnknownType") {
            std::fprintf(stderr, "corvane: the push service sent a message that is not valid: %s\n",
                         logtext::escaped(message.error().description).c_str());
        }
        return;
    }
    std::visit([this](const auto& alternative) { handle(alternative); }, *message);
}

void DeviceChannel::handle(const devicechannel::RegisteredMessage& message) {
    std::optional<Data> token = tokenBytes(message.deviceToken);
    if (!token) {
        std::fprintf(stderr, "corvane: the push service sent a token that is not hex\n");
        return;
    }
    const auto awaited = takeAwaited();
    identified_ = true;
    if (awaited == Awaited::tokenForApp) {
        handlers_.onToken(std::move(*token));
    }
}

void DeviceChannel::handle(const devicechannel::UnregisteredMessage&) {
    if (takeAwaited() == Awaited::removal) {
        confirmRemoval();
    }
}

void DeviceChannel::confirmRemoval() {
    removal_.reset();
    if (handlers_.onRemovalDelivered) {
        handlers_.onRemovalDelivered();
    }
}

void DeviceChannel::handle(const devicechannel::PushMessage& message) {
    send(devicechannel::toText(devicechannel::AckMessage{message.apnsId}));
    handlers_.onPush(message);
}

void DeviceChannel::handle(const devicechannel::ExpiredMessage& message) {
    if (handlers_.onExpired) {
        handlers_.onExpired(message.push);
    }
}

void DeviceChannel::handle(const devicechannel::ReplacedMessage& message) {
    if (handlers_.onReplaced) {
        handlers_.onReplaced(message.push, message.replacedBy);
    }
}

void DeviceChannel::handle(const devicechannel::RefusedMessage& message) {
    if (handlers_.onRefused) {
        handlers_.onRefused(message);
    }
}

void DeviceChannel::handle(const devicechannel::ErrorMessage& message) {
    // pushd chooses the reason: escaped, so that it cannot write more than its own line.
    std::fprintf(stderr, "corvane: the push service reports %s\n",
                 logtext::escaped(message.reason).c_str());
    const auto awaited = takeAwaited();
    if (awaited == Awaited::tokenForApp) {
        handlers_.onRegistrationFailure(NSError{"corvane.push", kRegistrationFailed,
                                                "the push service refused the registration"});
    } else if (awaited == Awaited::removal && identified_ && message.reason == "NotRegistered") {
        // The device had no token for the app: there is nothing left to retire. Any other
        // refusal leaves the removal for the next connection.
        confirmRemoval();
    }
}

void DeviceChannel::send(std::string message) {
    outbox_.push_back(std::move(message));
    write();
}

// Beast allows one write at a time on a stream, so writing_ holds back further calls and onWrite()
// starts the next. The front message stays in the queue meanwhile because the buffer only points
// at its text.
void DeviceChannel::write() {
    if (!open_ || writing_ || outbox_.empty()) {
        return;
    }
    writing_ = true;
    socket_->text(true);
    socket_->write(
        boost::asio::buffer(outbox_.front()),
        [self = shared_from_this()](auto error, auto bytes) { self->onWrite(error, bytes); });
}

void DeviceChannel::onWrite(boost::system::error_code error, std::size_t) {
    writing_ = false;
    if (error) {
        return fail("cannot write to the device channel", error);
    }
    outbox_.pop_front();
    write();
}

void DeviceChannel::fail(const std::string& what, boost::system::error_code error) {
    open_ = false;
    connecting_ = false;
    writing_ = false;
    if (closed_) {
        return;
    }
    const std::string description = error ? what + " (" + error.message() + ")" : what;
    std::fprintf(stderr, "corvane: %s\n", description.c_str());
    // Registrations that were waiting fail; what was left to send is dropped, since a new
    // connection registers afresh (and sends a removal not yet answered again).
    outbox_.clear();
    int failed = std::exchange(tokenRequestsWaiting_, 0);
    for (const Awaited awaited : std::exchange(awaited_, {})) {
        failed += awaited == Awaited::tokenForApp ? 1 : 0;
    }
    for (int index = 0; index < failed; ++index) {
        handlers_.onRegistrationFailure(NSError{"corvane.push", kRegistrationFailed, description});
    }
    if (socket_) {
        socket_->lowestLayer().close();
    }
    // Like a phone, keep trying to reach the push service once the app has asked for it, and
    // until it has heard of the app's removal.
    if ((wantsToken_ || removal_) && !host_.empty()) {
        scheduleReconnect();
    }
}

void DeviceChannel::scheduleReconnect() {
    reconnectTimer_.expires_after(nextReconnectDelay_);
    nextReconnectDelay_ = std::min(nextReconnectDelay_ * 2, options_.longestReconnectDelay);
    reconnectTimer_.async_wait([self = shared_from_this()](boost::system::error_code error) {
        if (error || self->closed_ || self->open_ || self->connecting_) {
            return;
        }
        self->connect();
    });
}

}  // namespace corvane
