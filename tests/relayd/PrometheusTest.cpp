// relayd as Prometheus sees it: relayd and pushd as real processes, one push through them, and
// Debian's Prometheus scraping relayd's admin address until the push shows in a query.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "AppClient.h"
#include "ChildProcess.h"
#include "DeviceChannelClient.h"
#include "LoopbackPort.h"
#include "PushdProcess.h"
#include "TestPki.h"

namespace corvane::relayd {
namespace {

using namespace std::chrono_literals;
using test::AppClient;
using test::ChildProcess;

using test::kProcessWait;
constexpr auto kPrometheus = "/usr/bin/prometheus";

// Asks Prometheus's HTTP API until `accepts` takes its JSON answer, or the time is up.
bool waitForApi(AppClient& client, const std::string& url,
                const std::function<bool(const nlohmann::json&)>& accepts, std::string& last) {
    // One deadline covers the whole wait, so Prometheus's start-up and its first scrapes have to
    // fit into these two minutes.
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto response = client.send("GET", url, "");
        // Kept on every round, so that a failed wait can print the last answer it was given.
        last = response.body;
        // With exceptions turned off, a body that is not JSON gives a discarded value instead of
        // throwing, and the loop tries again. `accepts` therefore sees only parsed answers that
        // came with status 200.
        const auto answer = nlohmann::json::parse(response.body, nullptr, false);
        if (response.status == 200 && !answer.is_discarded() && accepts(answer)) {
            return true;
        }
        std::this_thread::sleep_for(250ms);
    }
    return false;
}

// The order matters: the device registers with pushd to get a token, relayd forwards one push to
// that token, and only then does Prometheus start, so the push is already counted when the first
// scrape happens.
TEST(RelaydPrometheus, ScrapedPushShowsInAQuery) {
    // Installed by scripts/setup, as CI does: a missing one is a failure, not a skip.
    ASSERT_TRUE(std::filesystem::exists(kPrometheus)) << kPrometheus << " is missing";
    const auto pki = test::testPkiDir();
    const auto work = test::freshDirectory("prometheus");

    test::PushdProcess pushd(test::PushdProcess::standardArguments(work / "pushd"));
    ASSERT_TRUE(pushd.waitUntilListening()) << pushd.output();
    test::DeviceChannelClient device(pushd.devicePort(), pki / "ca.pem");
    const auto token = device.registerDevice("prometheus-test-device", "dev.corvane.Corvane");
    ASSERT_FALSE(token.empty());

    // Port 0 lets the system choose both ports; the test reads the chosen ones back from the lines
    // relayd prints.
    ChildProcess relayd(
        test::relaydExecutable(),
        {"--listen", "127.0.0.1:0", "--admin-listen", "127.0.0.1:0", "--cert",
         (pki / "localhost.pem").string(), "--key", (pki / "localhost.key").string(),
         "--push-service", "https://localhost:" + std::to_string(pushd.providerPort()), "--push-ca",
         (pki / "ca.pem").string(), "--key-file", (pki / "provider.p8").string(), "--key-id",
         "LOCALKEY01", "--team-id", "CORVANETM1"});
    const auto adminPort = portFrom(relayd, "relayd: admin on http://127.0.0.1:");
    const auto relayPort = portFrom(relayd, "relayd: listening on https://127.0.0.1:");
    ASSERT_NE(adminPort, 0);
    ASSERT_NE(relayPort, 0);
    AppClient app(pki / "ca.pem");
    const auto pushed = app.post("https://127.0.0.1:" + std::to_string(relayPort) + "/push/send",
                                 test::sendBody("scraped", "", token));
    ASSERT_EQ(pushed.status, 200) << pushed.body << relayd.standardError();

    const auto config = work / "prometheus.yml";
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before Prometheus reads it. Scraping every second keeps the test short, and the time-out is
    // set too because it may not be longer than the interval.
    std::ofstream(config) << "global:\n"
                             "  scrape_interval: 1s\n"
                             "  scrape_timeout: 1s\n"
                             "scrape_configs:\n"
                             "  - job_name: relayd\n"
                             "    static_configs:\n"
                             "      - targets: ['127.0.0.1:"
                          << adminPort << "']\n";
    // Prometheus takes its port as an argument, so a free one is picked beforehand.
    const auto webPort = test::freePort();
    ChildProcess prometheus(
        kPrometheus,
        {"--config.file=" + config.string(), "--storage.tsdb.path=" + (work / "tsdb").string(),
         "--web.listen-address=127.0.0.1:" + std::to_string(webPort)});
    const auto api = "http://127.0.0.1:" + std::to_string(webPort) + "/api/v1/";
    AppClient client(pki / "ca.pem");
    std::string last;
    // Waiting for the target first separates a relayd that cannot be scraped from a metric that is
    // missing. A target's health is "unknown" until its first scrape has ended, so "up" means that
    // one succeeded.
    ASSERT_TRUE(waitForApi(
        client, api + "targets",
        [](const nlohmann::json& answer) {
            const auto& targets = answer["data"]["activeTargets"];
            return targets.is_array() && targets.size() == 1 && targets[0]["health"] == "up";
        },
        last))
        << last << "\n"
        << prometheus.standardError();

    double forwarded = 0;
    ASSERT_TRUE(waitForApi(
        client, api + "query?query=relayd_pushes_forwarded_total",
        [&](const nlohmann::json& answer) {
            const auto& result = answer["data"]["result"];
            // A query for a series without samples succeeds with an empty result, so that counts
            // as "not yet" and the loop asks again.
            if (!result.is_array() || result.empty()) {
                return false;
            }
            // Prometheus gives a sample as a pair of time and value, with the value as a string,
            // hence element 1 and stod.
            forwarded = std::stod(result[0]["value"][1].get<std::string>());
            return true;
        },
        last))
        << last;
    EXPECT_GE(forwarded, 1.0) << last;

    // Stopped in the reverse order of starting, so no process loses the one it depends on while it
    // still runs. Each must exit with 0 on SIGTERM.
    EXPECT_EQ(prometheus.stop(SIGTERM, kProcessWait), 0) << prometheus.standardError();
    EXPECT_EQ(relayd.stop(SIGTERM, kProcessWait), 0) << relayd.standardError();
    EXPECT_EQ(pushd.stop(SIGTERM), 0) << pushd.output();
}

}  // namespace
}  // namespace corvane::relayd
