// Pushes per second through pushd's provider API to one connected device: one HTTP/2
// connection with 100 streams in flight, each push acknowledged by the device. Reports the
// delivery latency (request started → device received) and pushd's peak memory.
//
// Run by hand on a release build:
//   scripts/local-pki build/pushd-release/test-pki --test-extras
//   CORVANE_TEST_PKI_DIR=build/pushd-release/test-pki
//   build/pushd-release/bench/pushd/pushd_throughput_bench   (with that variable exported)
// The client side (one libcurl thread, the device's acknowledgements) is part of what is
// measured. For the HTTP/2 layer alone, h2load against a running pushd with a provider token
// in $TOKEN (its answers are 400 BadDeviceToken, as the token is not issued):
//   h2load -n 50000 -c 1 -m 100 -d payload.json -H "authorization: bearer $TOKEN"
//     -H 'apns-topic: dev.corvane.Corvane' https://127.0.0.1:$PORT/3/device/$(printf 'a%.0s'
//     {1..64})

#include <benchmark/benchmark.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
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

constexpr int kInFlight = 100;

std::int64_t nowNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               SteadyClock::now().time_since_epoch())
        .count();
}

// The payload carries its send time, so that the device can tell the delivery latency.
std::string payloadStampedNow() {
    return R"({"aps":{"alert":"bench"},"t":)" + std::to_string(nowNanoseconds()) + "}";
}

long peakResidentKilobytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

void PushThroughput(benchmark::State& state) {
    const int total = static_cast<int>(state.range(0));
    PushdProcess pushd(PushdProcess::standardArguments(std::nullopt));
    if (!pushd.waitUntilListening()) {
        state.SkipWithError("pushd did not start");
        return;
    }
    const auto key = corvane::providerapi::SigningKey::fromPkcs8File(testPkiFile("provider.p8"));
    if (!key) {
        state.SkipWithError(key.error().message.c_str());
        return;
    }
    const auto token = corvane::providerapi::makeProviderToken(
        *key, "LOCALKEY01", "CORVANETM1",
        std::chrono::duration_cast<std::chrono::seconds>(
            std::chrono::system_clock::now().time_since_epoch())
            .count());
    DeviceChannelClient device(pushd.devicePort(), testPkiFile("ca.pem"));
    const auto deviceToken = device.registerDevice("bench-device");

    std::vector<double> latencies;
    latencies.reserve(static_cast<std::size_t>(total));
    bool sent = true;
    for (auto _ : state) {
        latencies.clear();
        std::thread receiver([&] {
            for (int index = 0; index < total; ++index) {
                const auto message = device.receive();
                if (!message) {
                    return;
                }
                const auto received = nowNanoseconds();
                latencies.push_back(
                    static_cast<double>(received - (*message)["payload"]["t"].get<std::int64_t>()) /
                    1000.0);
                device.ack((*message)["apnsId"].get<std::string>());
            }
        });
        ProviderClient provider(pushd.providerPort(), testPkiFile("ca.pem"));
        // One push alone first: the connection allows one stream until its token is accepted.
        int accepted =
            provider.call(alertPush(deviceToken, token, payloadStampedNow())).status == 200 ? 1 : 0;
        provider.callContinuously(
            total - 1, kInFlight,
            [&](int) { return alertPush(deviceToken, token, payloadStampedNow()); },
            [&](int, const ProviderAnswer& answer) { accepted += answer.status == 200 ? 1 : 0; });
        sent = accepted == total;
        receiver.join();
    }
    if (!sent || latencies.size() != static_cast<std::size_t>(total)) {
        const auto output = pushd.output();
        std::fprintf(
            stderr, "accepted: %s, delivered: %zu of %d\n%s\n", sent ? "all" : "not all",
            latencies.size(), total,
            output.substr(output.size() - std::min<std::size_t>(output.size(), 2000)).c_str());
        state.SkipWithError("not every push was accepted and delivered");
        return;
    }
    std::sort(latencies.begin(), latencies.end());
    state.SetItemsProcessed(static_cast<std::int64_t>(total) * state.iterations());
    state.counters["p50_us"] = latencies[latencies.size() / 2];
    state.counters["p99_us"] = latencies[latencies.size() * 99 / 100];
    state.counters["pushd_peak_rss_kB"] = static_cast<double>(peakResidentKilobytes(pushd.pid()));
    device.close();
    pushd.stop(SIGTERM);
}

BENCHMARK(PushThroughput)->Arg(20000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
