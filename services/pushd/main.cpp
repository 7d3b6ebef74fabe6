// pushd: the local push service. See README.md for the provider API, the device channel and
// the flags.

#include <sys/resource.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "credentials/CredentialBytes.h"
#include "files/RegularFile.h"
#include "pushd/DeviceRegistry.h"
#include "pushd/Log.h"
#include "pushd/Options.h"
#include "pushd/PushServer.h"
#include "pushd/ServiceState.h"
#include "pushd/TestingApi.h"
#include "pushd/TestingApiServer.h"
#include "pushd/TlsContexts.h"

namespace {

constexpr int kUsageError = 2;

std::string endpointText(const boost::asio::ip::tcp::endpoint& endpoint) {
    const auto address = endpoint.address();
    const auto host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
    return host + ":" + std::to_string(endpoint.port());
}

// The connection caps, not the process's descriptor limit, should be what stops a flood: the
// soft limit (often 1024) is raised as far as the hard one allows.
// Each provider address has the provider caps of its own.
void raiseDescriptorLimit(const corvane::pushd::ConnectionLimits& limits,
                          std::size_t providerAddresses) {
    constexpr rlim_t kSpare = 64;  // the state file, TLS files, the terminal, the signal pipe
    const auto wanted = static_cast<rlim_t>(limits.providerConnections * providerAddresses +
                                            limits.deviceConnections) +
                        kSpare;
    rlimit current{};
    if (::getrlimit(RLIMIT_NOFILE, &current) != 0 || current.rlim_cur >= wanted) {
        return;
    }
    rlimit raised = current;
    raised.rlim_cur = std::min(wanted, current.rlim_max);
    const auto limit =
        ::setrlimit(RLIMIT_NOFILE, &raised) == 0 ? raised.rlim_cur : current.rlim_cur;
    if (limit < wanted) {
        corvane::pushd::logLine("the connection caps need " + std::to_string(wanted) +
                                " descriptors; the limit is " + std::to_string(limit));
    }
}

// A rules file holds at most FailureRules::kMaxRules rules; this leaves each of them 4 KiB,
// however it is indented, and keeps a huge file (or a FIFO, which would hold the start) out.
constexpr std::size_t kMaxRulesFileBytes = 4 * 1024 * 1024;

corvane::Expected<void> loadRules(const std::filesystem::path& file,
                                  corvane::pushd::FailureRules& rules) {
    const auto text = corvane::files::readRegularFile(file, kMaxRulesFileBytes);
    if (!text) {
        return corvane::Unexpected{text.error()};
    }
    const auto document = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded()) {
        return corvane::Unexpected{corvane::Error{"is not valid JSON"}};
    }
    return rules.addAll(document);
}

// The testing API's bearer token: the file's text without the line end an editor adds; why
// not when the file cannot be used or holds no token (never what it holds).
corvane::Expected<std::string> readApiToken(const std::filesystem::path& file) {
    auto bytes = corvane::credentials::CredentialBytes::read(file);
    if (!bytes) {
        return corvane::Unexpected{bytes.error()};
    }
    std::string_view text = bytes->view();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                             text.back() == '\t')) {
        text.remove_suffix(1);
    }
    if (text.empty()) {
        return corvane::Unexpected{corvane::Error{"holds no token"}};
    }
    return std::string(text);
}

int run(int argc, char** argv) {
    using namespace corvane::pushd;
    std::vector<std::string_view> arguments(argv + 1, argv + argc);
    const auto parsed = parseOptions(arguments, [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    });
    if (!parsed) {
        std::cerr << "pushd: " << parsed.error().message << "\nTry 'pushd --help'.\n";
        return kUsageError;
    }
    if (!*parsed) {
        std::cout << usageText();
        return EXIT_SUCCESS;
    }
    const Options& options = **parsed;

    auto tls = TlsContexts::load(options.certificateChainFile, options.privateKeyFile);
    if (!tls) {
        std::cerr << "pushd: " << tls.error().message << "\n";
        return kUsageError;
    }
    TrustedKeys keys;
    for (const auto& entry : options.trustedKeys) {
        if (auto added = keys.add(entry.keyId, entry.teamId, entry.publicKeyFile, entry.scope);
            !added) {
            std::cerr << "pushd: trusted key " << entry.keyId << ": " << added.error().message
                      << "\n";
            return kUsageError;
        }
    }
    const auto seed = options.seed
                          ? *options.seed
                          : (std::uint64_t{std::random_device{}()} << 32 | std::random_device{}());
    FailureRules rules(seed);
    if (options.rulesFile) {
        if (auto loaded = loadRules(*options.rulesFile, rules); !loaded) {
            std::cerr << "pushd: --rules " << options.rulesFile->string() << ": "
                      << loaded.error().message << "\n";
            return kUsageError;
        }
    }
    std::optional<std::string> apiToken;
    if (options.apiTokenFile) {
        auto token = readApiToken(*options.apiTokenFile);
        if (!token) {
            std::cerr << "pushd: --api-token-file " << options.apiTokenFile->string() << ": "
                      << token.error().message << "\n";
            return kUsageError;
        }
        apiToken = std::move(*token);
    }
    auto devices = DeviceRegistry::open(options.stateDirectory);
    if (!devices) {
        std::cerr << "pushd: " << devices.error().message << "\n";
        return EXIT_FAILURE;
    }
    // Before the state, so that it outlives the token writer, which posts to it.
    boost::asio::io_context context(1);
    ServiceState state{
        std::move(keys),
        std::move(*devices),
        DeliveryHub{},
        RegistrationLimits{options.maxTopicsPerConnection, options.maxDevicesPerAddress},
        std::move(rules),
        PushRecords{options.maxRecords}};
    // A push kept for an absent phone changes its record's fate when it is delivered at last,
    // replaced or expired.
    state.hub.observeStoredFates(
        [&state](const std::string& deviceToken, const std::string& apnsId, PushFate fate) {
            state.records.updateStoredFate(deviceToken, apnsId, fate);
        });
    state.devices.startWriting([&context](std::function<void()> completion) {
        boost::asio::post(context, std::move(completion));
    });
    raiseDescriptorLimit(options.limits, options.productionListen ? 2 : 1);
    PushServer server(context, std::move(*tls), state, options.limits);
    if (const auto started =
            server.start(options.providerListen, options.deviceListen, options.productionListen);
        !started) {
        std::cerr << "pushd: " << started.error().message << "\n";
        return EXIT_FAILURE;
    }
    std::unique_ptr<TestingApiServer> api;
    if (options.apiListen) {
        auto opened =
            TestingApiServer::open(context, options.apiListen->endpoint(),
                                   makeTestingApiRouter(state, context.get_executor()), apiToken);
        if (!opened) {
            std::cerr << "pushd: " << opened.error().message << "\n";
            return EXIT_FAILURE;
        }
        api = std::move(*opened);
        api->start();
    }
    boost::asio::signal_set signals(context, SIGINT, SIGTERM);
    signals.async_wait([&](const boost::system::error_code& failure, int) {
        if (!failure) {
            logLine("stopping");
            if (api) {
                api->stop();
            }
            server.stop();
        }
    });
    // Said before the addresses: whoever waits for those to know pushd is ready has read these.
    if (!options.stateDirectory) {
        logLine("no --state-dir: issued device tokens live in memory only");
    }
    // So that a run whose failures were drawn at random can be repeated.
    logLine("failure rules: " + std::to_string(state.rules.size()) + " loaded, seed " +
            std::to_string(seed) + " (repeat with --seed " + std::to_string(seed) + ")");
    logLine("provider API on " + endpointText(server.providerEndpoint()));
    if (const auto production = server.productionEndpoint()) {
        logLine("production provider API on " + endpointText(*production));
    }
    logLine("device channel on " + endpointText(server.deviceEndpoint()));
    if (api) {
        logLine("testing API on " + endpointText(api->localEndpoint()));
    }
    context.run();
    // Writes what was handed over, so that a change is on disk even when its device is gone.
    state.devices.stopWriting();
    logLine("stopped");
    return EXIT_SUCCESS;
}

}  // namespace

int main(int argc, char** argv) {
    // A closed standard error (pushd ... 2>&1 | head -1) fails a log write; it must not end
    // pushd.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        return run(argc, argv);
    } catch (const std::exception& failure) {
        std::cerr << "pushd: " << failure.what() << "\n";
        return EXIT_FAILURE;
    }
}
