// relayd: accepts the app's POST /push/send and forwards it as an alert push to the push
// service's provider API.

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "relayd/AccessLog.h"
#include "relayd/AdminServer.h"
#include "relayd/Config.h"
#include "relayd/CredentialFiles.h"
#include "relayd/Http2PushTransport.h"
#include "relayd/HttpsServer.h"
#include "relayd/LimitStoreFromConfig.h"
#include "relayd/MemoryLimitStore.h"
#include "relayd/ProviderTokenCache.h"
#include "relayd/PushForwarder.h"
#include "relayd/RelayMetrics.h"
#include "relayd/RelayReadiness.h"
#include "tls/TrustAnchors.h"

namespace {

using namespace corvane::relayd;
namespace asio = boost::asio;

constexpr int kBadConfiguration = 2;
constexpr int kFailure = 1;

int complain(const AccessLog& log, const std::string& message, int status) {
    log.message("error", message);
    if (status == kBadConfiguration && !log.writesJson()) {
        std::fprintf(stderr, "Try 'relayd --help'.\n");
    }
    return status;
}

std::string urlOf(const char* scheme, const asio::ip::tcp::endpoint& endpoint) {
    const auto host = endpoint.address().is_v6() ? "[" + endpoint.address().to_string() + "]"
                                                 : endpoint.address().to_string();
    return std::string(scheme) + "://" + host + ":" + std::to_string(endpoint.port());
}

// The operator's endpoints on --admin-listen: /healthz, /readyz (the key signs and the push
// service answers over relayd's connection, probed at most every few seconds) and /metrics.
// None when --admin-listen is off; the reason when the address cannot be bound.
corvane::Expected<std::unique_ptr<AdminServer>> startAdmin(
    asio::io_context& io, const Config& config, Http2PushTransport& transport,
    ProviderTokenCache& tokens, const RelayMetrics& metrics, const AccessLog& log) {
    if (!config.adminListen) {
        return std::unique_ptr<AdminServer>();
    }
    auto opened = AdminServer::open(io, config.adminListen->endpoint(),
                                    relayReadiness(transport, tokens, config.pushServiceUrl),
                                    [&metrics] { return metrics.render(); });
    if (!opened) {
        return corvane::Unexpected{corvane::Error{"--admin-listen: " + opened.error().message}};
    }
    (*opened)->run();
    log.message("info", "admin on " + urlOf("http", (*opened)->localEndpoint()));
    return opened;
}

// Every signing is a new provider token: the first one, and each renewal after it.
ProviderTokenCache::Signer counted(ProviderTokenCache::Signer signer, RelayMetrics& metrics) {
    return [signer = std::move(signer), &metrics](std::int64_t issuedAt) {
        metrics.providerTokenRenewed();
        return signer(issuedAt);
    };
}

// SIGHUP: reads the certificate, its key and the signing key again; each that changed and loads
// replaces the one in use, one that fails is kept and the log says why. The handler waits for
// the next SIGHUP before it reloads, so that no failure of this reload can end reloading; it
// ends with the io_context.
void reloadOnHangUp(asio::signal_set& hangUps, CredentialFiles& credentials, HttpsServer& server,
                    ProviderTokenCache& tokens, RelayMetrics& metrics, const AccessLog& log) {
    hangUps.async_wait([&](const boost::system::error_code& error, int) {
        if (error) {
            return;
        }
        reloadOnHangUp(hangUps, credentials, server, tokens, metrics, log);
        try {
            credentials.reload(
                [&](CredentialFiles::ServerTls tls) { server.replaceTls(std::move(tls)); },
                [&](ProviderTokenCache::Signer signer) {
                    tokens.replaceSigner(counted(std::move(signer), metrics));
                },
                log);
        } catch (const std::exception& exception) {
            log.message("error", std::string("reload: failed (") + exception.what() +
                                     "); the credentials in use stay");
        }
    });
}

// Logs and counts each change of the shared limits store's state; called on the store's thread.
LimitsDegradedCallback limitsStoreReporter(const Config& config, RelayMetrics& metrics,
                                           const AccessLog& log) {
    if (!config.limitsStore) {
        return {};
    }
    return [store = config.limitsStore->text(),
            failClosed = config.limitsFail == LimitsFailMode::closed, &metrics,
            &log](bool degraded, const std::string& why) {
        metrics.limitsStoreDegraded(degraded);
        if (degraded) {
            log.message("error", "limits store " + store + ": unreachable (" + why + "), " +
                                     (failClosed ? "refusing sends (--limits-fail closed)"
                                                 : "using in-memory limits"));
        } else {
            log.message("info", "limits store " + store + ": reachable again");
        }
    };
}

// Runs the loop until it has no more work. Handlers catch what they can; anything else is
// logged and the thread goes back to the loop, so that no exception ends the process.
void runLoop(asio::io_context& io, const AccessLog& log) {
    for (;;) {
        try {
            io.run();
            return;
        } catch (const std::exception& exception) {
            log.message("error", std::string("a handler failed: ") + exception.what());
        } catch (...) {
            log.message("error", "a handler failed");
        }
    }
}

int serve(const Config& config) {
    const AccessLog log(stderr, config.logFormat);
    CredentialFiles credentials(config);
    auto tls = credentials.loadServerTls();
    if (!tls) {
        return complain(log, tls.error().message, kBadConfiguration);
    }
    auto signer = credentials.loadSigner();
    if (!signer) {
        return complain(log, signer.error().message, kBadConfiguration);
    }
    std::shared_ptr<const corvane::tls::TrustAnchors> extraCa;
    if (config.pushServiceCaFile) {
        auto anchors = corvane::tls::TrustAnchors::fromPemFile(*config.pushServiceCaFile);
        if (!anchors) {
            const std::string file = config.pushServiceCaFile->string();
            return complain(log,
                            anchors.error() == corvane::tls::TrustAnchors::LoadError::cannotRead
                                ? "--push-ca: cannot read " + file
                                : "--push-ca: " + file + " holds no PEM certificate",
                            kBadConfiguration);
        }
        extraCa = std::make_shared<const corvane::tls::TrustAnchors>(std::move(*anchors));
    }

    RelayMetrics metrics;
    ProviderTokenCache tokens(counted(std::move(*signer), metrics));

    Http2PushTransport transport(PushTransportSettings{config.pushServiceUrl, extraCa});
    PushForwarder forwarder(transport, tokens, config.topic, &metrics);
    const auto limits = makeLimitStore(config, std::make_unique<MemoryLimitStore>(),
                                       limitsStoreReporter(config, metrics, log));
    const SessionContext sessions{forwarder, *limits, log, config.server, &metrics};

    const std::size_t threads = config.server.threads != 0
                                    ? config.server.threads
                                    : std::max(1U, std::thread::hardware_concurrency());
    asio::io_context io(static_cast<int>(threads));
    auto opened = HttpsServer::open(io, config.listen.endpoint(), std::move(*tls), sessions);
    if (!opened) {
        transport.stop();
        return complain(log, "--listen: " + opened.error().message, kFailure);
    }
    const auto& listener = *opened;
    auto admin = startAdmin(io, config, transport, tokens, metrics, log);
    if (!admin) {
        transport.stop();
        return complain(log, admin.error().message, kFailure);
    }
    // The process's own handlers (signals, the grace, reloads) take turns on one strand; the
    // connections run on strands of their own, on every thread.
    const auto control = asio::make_strand(io);
    asio::signal_set signals(control, SIGINT, SIGTERM);
    asio::signal_set hangUps(control, SIGHUP);
    asio::steady_timer grace(control);
    const auto stop = [&] {
        log.message("info", "stopping: finishing the requests under way");
        signals.cancel();
        grace.cancel();
        hangUps.cancel();
        listener->stop();
        if (*admin) {
            (*admin)->stop();
        }
    };
    // With a shutdown grace, relayd first keeps serving while /healthz and /readyz answer 503
    // and every answer closes its connection: a load balancer stops sending to it before its
    // idle kept-alive connections close, which would otherwise race with requests the balancer
    // is writing into them. A second signal ends the grace.
    signals.async_wait([&](const boost::system::error_code& signalError, int) {
        if (signalError) {
            return;
        }
        const auto seconds = config.server.shutdownGrace;
        if (seconds.count() == 0) {
            stop();
            return;
        }
        // Told before it is logged: other threads serve the checks meanwhile, and whoever reads
        // the line must find them answering 503 already.
        listener->drain();
        if (*admin) {
            (*admin)->announceStopping();
        }
        log.message("info", "stopping in " + std::to_string(seconds.count()) +
                                " s: answering /healthz and /readyz 503 and closing each "
                                "connection after its answer meanwhile");
        grace.expires_after(seconds);
        grace.async_wait([&](const boost::system::error_code& timerError) {
            if (!timerError) {
                stop();
            }
        });
        signals.async_wait([&](const boost::system::error_code& secondError, int) {
            if (!secondError) {
                stop();
            }
        });
    });
    reloadOnHangUp(hangUps, credentials, *listener, tokens, metrics, log);
    listener->run();
    log.message("info", "listening on " + urlOf("https", listener->localEndpoint()));
    log.message("info", "pushing to " + config.pushServiceUrl + " as topic " + config.topic);
    log.message("info", "send limits kept in " +
                            (config.limitsStore ? config.limitsStore->text() : "memory"));

    log.message("info",
                "serving on " + std::to_string(threads) + (threads == 1 ? " thread" : " threads"));

    // Returns once the listeners are closed and every connection and push has ended.
    std::vector<std::thread> others;
    for (std::size_t i = 1; i < threads; ++i) {
        others.emplace_back([&io, &log] { runLoop(io, log); });
    }
    runLoop(io, log);
    for (auto& thread : others) {
        thread.join();
    }
    transport.stop();
    log.message("info", "stopped");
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
        if (!parsed) {
            return complain(AccessLog(stderr), parsed.error().message, kBadConfiguration);
        }
        if (!*parsed) {
            std::fputs(helpText().c_str(), stdout);
            return 0;
        }
        return serve(**parsed);
    } catch (const std::exception& error) {
        return complain(AccessLog(stderr), error.what(), kFailure);
    }
}
