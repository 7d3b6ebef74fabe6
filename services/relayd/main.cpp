// relayd: accepts the app's POST /push/send and forwards it as an alert push to the push
// service's provider API.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "relayd/AccessLog.h"
#include "relayd/Config.h"
#include "relayd/CredentialFiles.h"
#include "relayd/CurlPushTransport.h"
#include "relayd/HttpsServer.h"
#include "relayd/LimitStoreFromConfig.h"
#include "relayd/MemoryLimitStore.h"
#include "relayd/ProviderTokenCache.h"
#include "relayd/PushForwarder.h"
#include "tls/TrustAnchors.h"

namespace {

using namespace corvane::relayd;
namespace asio = boost::asio;

constexpr int kBadConfiguration = 2;
constexpr int kFailure = 1;

int complain(const std::string& message, int status) {
    std::fprintf(stderr, "relayd: %s\n", message.c_str());
    if (status == kBadConfiguration) {
        std::fprintf(stderr, "Try 'relayd --help'.\n");
    }
    return status;
}

std::string httpsAddress(const asio::ip::tcp::endpoint& endpoint) {
    const auto host = endpoint.address().is_v6() ? "[" + endpoint.address().to_string() + "]"
                                                 : endpoint.address().to_string();
    return "https://" + host + ":" + std::to_string(endpoint.port());
}

// SIGHUP: reads the certificate, its key and the signing key again; each that changed and loads
// replaces the one in use, one that fails is kept and the log says why. The handler re-arms
// itself; it ends with the io_context.
void reloadOnHangUp(asio::signal_set& hangUps, CredentialFiles& credentials, HttpsServer& server,
                    ProviderTokenCache& tokens) {
    hangUps.async_wait([&](const boost::system::error_code& error, int) {
        if (error) {
            return;
        }
        credentials.reload(
            [&](CredentialFiles::ServerTls tls) { server.replaceTls(std::move(tls)); },
            [&](ProviderTokenCache::Signer signer) { tokens.replaceSigner(std::move(signer)); },
            stderr);
        reloadOnHangUp(hangUps, credentials, server, tokens);
    });
}

// Logs each change of the shared limits store's state; called on the store's thread.
LimitsDegradedCallback limitsStoreReporter(const Config& config) {
    if (!config.limitsStore) {
        return {};
    }
    return [store = config.limitsStore->text(),
            failClosed = config.limitsFail == LimitsFailMode::closed](bool degraded,
                                                                      const std::string& why) {
        if (degraded) {
            std::fprintf(
                stderr, "relayd: limits store %s: unreachable (%s), %s\n", store.c_str(),
                why.c_str(),
                failClosed ? "refusing sends (--limits-fail closed)" : "using in-memory limits");
        } else {
            std::fprintf(stderr, "relayd: limits store %s: reachable again\n", store.c_str());
        }
    };
}

int serve(const Config& config) {
    CredentialFiles credentials(config);
    auto tls = credentials.loadServerTls();
    if (!tls) {
        return complain(tls.error().message, kBadConfiguration);
    }
    auto signer = credentials.loadSigner();
    if (!signer) {
        return complain(signer.error().message, kBadConfiguration);
    }
    std::shared_ptr<const corvane::tls::TrustAnchors> extraCa;
    if (config.pushServiceCaFile) {
        auto anchors = corvane::tls::TrustAnchors::fromPemFile(*config.pushServiceCaFile);
        if (!anchors) {
            const std::string file = config.pushServiceCaFile->string();
            return complain(anchors.error() == corvane::tls::TrustAnchors::LoadError::cannotRead
                                ? "--push-ca: cannot read " + file
                                : "--push-ca: " + file + " holds no PEM certificate",
                            kBadConfiguration);
        }
        extraCa = std::make_shared<const corvane::tls::TrustAnchors>(std::move(*anchors));
    }
    if (!CurlPushTransport::supportsHttp2()) {
        return complain("this libcurl has no HTTP/2, which the push service requires", kFailure);
    }

    ProviderTokenCache tokens(std::move(*signer));

    CurlPushTransport transport(CurlTransportSettings{config.pushServiceUrl, extraCa});
    PushForwarder forwarder(transport, tokens, config.topic);
    const AccessLog log(stderr);
    const auto limits =
        makeLimitStore(config, std::make_unique<MemoryLimitStore>(), limitsStoreReporter(config));
    const SessionContext sessions{forwarder, *limits, log, config.server};

    asio::io_context io(1);
    auto opened = HttpsServer::open(io, config.listen.endpoint(), std::move(*tls), sessions);
    if (!opened) {
        transport.stop();
        return complain("--listen: " + opened.error().message, kFailure);
    }
    const auto& listener = *opened;
    asio::signal_set signals(io, SIGINT, SIGTERM);
    asio::signal_set hangUps(io, SIGHUP);
    signals.async_wait([&](const boost::system::error_code& signalError, int) {
        if (!signalError) {
            std::fprintf(stderr, "relayd: stopping: finishing the requests under way\n");
            hangUps.cancel();
            listener->stop();
        }
    });
    reloadOnHangUp(hangUps, credentials, *listener, tokens);
    listener->run();
    std::fprintf(stderr, "relayd: listening on %s\n",
                 httpsAddress(listener->localEndpoint()).c_str());
    std::fprintf(stderr, "relayd: pushing to %s as topic %s\n", config.pushServiceUrl.c_str(),
                 config.topic.c_str());
    std::fprintf(stderr, "relayd: send limits kept in %s\n",
                 config.limitsStore ? config.limitsStore->text().c_str() : "memory");

    // Returns once the listener is closed and every connection and push has ended.
    io.run();
    transport.stop();
    std::fprintf(stderr, "relayd: stopped\n");
    return 0;
}

std::optional<std::string> fromEnvironment(const std::string& name) {
    if (const char* value = std::getenv(name.c_str())) {
        return std::string(value);
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    // A closed standard error (relayd ... 2>&1 | head -1) fails a log write; it must not end
    // relayd.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        const std::vector<std::string> arguments(argv + 1, argv + argc);
        const auto parsed = parseConfig(arguments, fromEnvironment);
        if (std::holds_alternative<HelpRequested>(parsed)) {
            std::fputs(helpText().c_str(), stdout);
            return 0;
        }
        if (const auto* error = std::get_if<ConfigError>(&parsed)) {
            return complain(error->message, kBadConfiguration);
        }
        return serve(std::get<Config>(parsed));
    } catch (const std::exception& error) {
        return complain(error.what(), kFailure);
    }
}
