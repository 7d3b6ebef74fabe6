// One device connection registers thousands of topics as fast as pushd answers, while a
// provider pushes to another device every few milliseconds. Prints, per window of
// registrations, what a registration cost and the push latency (request sent → device
// received) p50/p99, so that a registration cost growing with the token file, or pushes waiting
// behind its writes, show up as figures growing over time.
//
// The topic limit per connection is raised to TOPICS unless "default-limits" is given.
// Run by hand (see registration-flood.sh): registration_flood [TOPICS [WINDOW [PUSH_GAP_MS
// [default-limits]]]]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DeviceChannelClient.h"
#include "ProviderClient.h"
#include "PushdProcess.h"
#include "TestPki.h"
#include "providerapi/ProviderToken.h"

namespace {

using namespace corvane::pushd::testing;
using corvane::test::DeviceChannelClient;
using corvane::test::PushdProcess;
using corvane::test::testPkiFile;
using SteadyClock = std::chrono::steady_clock;

struct Push {
    SteadyClock::time_point sent;
    double milliseconds;
};

double millisecondsBetween(SteadyClock::time_point from, SteadyClock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Takes the values by copy, so that sorting leaves the caller's order alone. The result is the
// element at size * percent / 100, rounded down: of 500 costs the p99 is index 495, and of 3
// latencies the p50 is index 1. An empty list gives 0, so a window in which no push was sent
// prints zeros for its latencies.
double percentile(std::vector<double> values, int percent) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, values.size() * percent / 100)];
}

int run(int topics, int window, int pushGapMs, bool raiseTopicLimit) {
    const auto stateDir = std::filesystem::temp_directory_path() /
                          ("pushd-registration-flood-" + std::to_string(::getpid()));
    // A folder left by an earlier process with the same id is cleared, so that the token file's
    // growth is measured from nothing.
    std::filesystem::remove_all(stateDir);
    auto arguments = PushdProcess::standardArguments(stateDir);
    // One connection registers every topic, so under a lower limit a refusal ends the flood early,
    // and the table covers only the topics registered before it.
    if (raiseTopicLimit) {
        arguments.insert(arguments.end(), {"--max-topics-per-connection", std::to_string(topics)});
    }
    PushdProcess pushd(arguments);
    if (!pushd.waitUntilListening()) {
        std::fprintf(stderr, "pushd did not start:\n%s\n", pushd.output().c_str());
        return 1;
    }
    const auto key = corvane::providerapi::SigningKey::fromPkcs8File(testPkiFile("provider.p8"));
    if (!key) {
        std::fprintf(stderr, "%s\n", key.error().message.c_str());
        return 1;
    }
    const auto providerToken = corvane::providerapi::makeProviderToken(
        *key, "LOCALKEY01", "CORVANETM1",
        std::chrono::duration_cast<std::chrono::seconds>(
            std::chrono::system_clock::now().time_since_epoch())
            .count());

    // The pushes go to this connection alone, which registers once, so their latency shows what
    // the flood on the other connection costs an uninvolved device.
    DeviceChannelClient receiver(pushd.devicePort(), testPkiFile("ca.pem"));
    const auto receiverToken = receiver.registerDevice("quiet-device");
    DeviceChannelClient flooder(pushd.devicePort(), testPkiFile("ca.pem"));

    std::atomic<bool> flooding = true;
    std::mutex pushesMutex;
    std::vector<Push> pushes;
    // One push is under way at a time: the next starts after the answer, the delivery and the
    // pause, so the message received is the one just sent. A failed push ends this thread while
    // the registrations carry on, and later windows then count no pushes.
    std::thread pusher([&] {
        ProviderClient provider(pushd.providerPort(), testPkiFile("ca.pem"));
        while (flooding) {
            const auto sent = SteadyClock::now();
            const auto answer = provider.call(alertPush(receiverToken, providerToken));
            const auto message = receiver.receive();
            if (answer.status != 200 || !message) {
                std::fprintf(stderr, "a push failed: status %ld\n", answer.status);
                return;
            }
            receiver.ack((*message)["apnsId"].get<std::string>());
            {
                const std::lock_guard lock(pushesMutex);
                pushes.push_back({sent, millisecondsBetween(sent, SteadyClock::now())});
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(pushGapMs));
        }
    });

    std::vector<SteadyClock::time_point> windowStarts;
    std::vector<double> registrationMs;
    int registered = 0;
    for (; registered < topics; ++registered) {
        // A window's end is the next one's start. 6000 topics in windows of 500 give 12 starts,
        // and the time added after the loop closes the last: 13 entries for 12 rows.
        if (registered % window == 0) {
            windowStarts.push_back(SteadyClock::now());
        }
        const auto started = SteadyClock::now();
        const auto token = flooder.registerDevice(
            "flood-device", "dev.corvane.flood.t" + std::to_string(registered));
        if (token.empty()) {
            std::fprintf(stderr, "registration %d was refused\n", registered);
            break;
        }
        registrationMs.push_back(millisecondsBetween(started, SteadyClock::now()));
    }
    windowStarts.push_back(SteadyClock::now());
    // The thread sees the flag after its current push and pause. It has to be joined before
    // `pushes` is read below without the mutex, and before `receiver`, which it uses, is closed.
    flooding = false;
    pusher.join();

    std::printf("%-13s %12s %12s %8s %12s %12s\n", "registrations", "reg mean ms", "reg p99 ms",
                "pushes", "push p50 ms", "push p99 ms");
    for (std::size_t index = 0; index + 1 < windowStarts.size(); ++index) {
        const auto first = index * static_cast<std::size_t>(window);
        const auto last = std::min(first + static_cast<std::size_t>(window), registrationMs.size());
        // A refusal on the first topic of a window leaves a start without costs: refused at index
        // 500 with windows of 500, `first` and `last` are both 500.
        if (first >= last) {
            break;
        }
        const std::vector<double> costs(registrationMs.begin() + static_cast<long>(first),
                                        registrationMs.begin() + static_cast<long>(last));
        std::vector<double> latencies;
        for (const auto& push : pushes) {
            // Counted by send time with the window's end left out, so no push falls in two rows.
            // Pushes sent before the first registration began or after the last one ended are in
            // none.
            if (push.sent >= windowStarts[index] && push.sent < windowStarts[index + 1]) {
                latencies.push_back(push.milliseconds);
            }
        }
        double mean = 0;
        for (const auto cost : costs) {
            mean += cost / static_cast<double>(costs.size());
        }
        std::printf("%6zu-%-6zu %12.2f %12.2f %8zu %12.2f %12.2f\n", first + 1, last, mean,
                    percentile(costs, 99), latencies.size(), percentile(latencies, 50),
                    percentile(latencies, 99));
    }
    // The state is a snapshot and the journal of the changes since; either may be missing.
    const auto sizeOf = [&](const char* name) {
        // With an error_code a missing file does not throw, and counts as 0 bytes.
        std::error_code missing;
        const auto size = std::filesystem::file_size(stateDir / name, missing);
        return static_cast<std::uintmax_t>(missing ? 0 : size);
    };
    std::printf("registered %d topics; tokens.json is %ju bytes, tokens.journal %ju\n", registered,
                sizeOf("tokens.json"), sizeOf("tokens.journal"));
    flooder.close();
    receiver.close();
    pushd.stop(SIGTERM);
    std::filesystem::remove_all(stateDir);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const int topics = argc > 1 ? std::atoi(argv[1]) : 6000;
        const int window = argc > 2 ? std::atoi(argv[2]) : 500;
        const int pushGapMs = argc > 3 ? std::atoi(argv[3]) : 10;
        // "default-limits": pushd's own topic limit, or a pushd that has none.
        const bool raiseTopicLimit = argc <= 4 || std::string(argv[4]) != "default-limits";
        // atoi gives 0 for text that is no number, so such a TOPICS or WINDOW is refused here,
        // while such a gap means no pause. A WINDOW of 0 would divide by zero in run().
        if (topics <= 0 || window <= 0 || pushGapMs < 0) {
            std::fprintf(
                stderr,
                "usage: registration_flood [TOPICS [WINDOW [PUSH_GAP_MS [default-limits]]]]\n");
            return 2;
        }
        return run(topics, window, pushGapMs, raiseTopicLimit);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "registration_flood: %s\n", failure.what());
        return 1;
    }
}
