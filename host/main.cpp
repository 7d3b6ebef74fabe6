// corvane: the Corvane app on the simulated phone. This is the phone's side of the process:
// it reads the options, puts the phone together and hands over to the app's own entry.
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <cstdio>
#include <exception>

#include "HostOptions.h"
#include "PhoneHost.h"

using namespace corvane;

namespace {

// Bad flags and files that the flags name.
constexpr int kBadConfiguration = 2;
// The phone could not start (its page cannot be served) or stopped on a failure.
constexpr int kStartFailure = 1;

int run(int argc, char** argv) {
    auto parsed = HostOptions::parse(argc, argv);
    if (!parsed) {
        std::fprintf(stderr, "corvane: %s\n", parsed.error().message.c_str());
        return kBadConfiguration;
    }
    if (!*parsed) {
        std::fputs(HostOptions::usage().c_str(), stdout);
        return 0;
    }
    const HostOptions options = std::move(**parsed);
    auto host = PhoneHost::start(options);
    if (!host) {
        std::fprintf(stderr, "corvane: %s\n", host.error().message.c_str());
        return host.error().cause == PhoneHostError::Cause::badConfiguration ? kBadConfiguration
                                                                             : kStartFailure;
    }
    PhoneHost& phone = **host;
    boost::asio::signal_set signals(phone.mainContext(), SIGINT, SIGTERM);
    signals.async_wait([&phone](const boost::system::error_code& error, int) {
        if (!error) {
            std::fprintf(stderr, "corvane: stopping\n");
            phone.stop();
        }
    });
    std::fprintf(stderr, "corvane: open %s\n", phone.openAddress().c_str());
    return phone.run();
}

}  // namespace

int main(int argc, char** argv) {
    // A closed standard output or error (corvane | head -1) fails a write; it must not end the
    // phone.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        return run(argc, argv);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "corvane: %s\n", failure.what());
        return kStartFailure;
    }
}
