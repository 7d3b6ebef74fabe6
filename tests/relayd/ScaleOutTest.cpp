// Several relayd behind a load balancer, as the README describes: HAProxy in front of two relayd
// that share their limits through one Redis, pushing to one pushd, under load from wrk. One
// relayd is stopped in the middle of the run. Every request must be answered, no push answered
// 200 may be lost, no refused push may arrive, the per-device limit must hold across both
// instances, and the other instance must carry on. Correctness only: the figures are printed.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "AppClient.h"
#include "ChildProcess.h"
#include "DeviceChannelClient.h"
#include "HaproxyProcess.h"
#include "PushdProcess.h"
#include "RedisServer.h"
#include "TestPki.h"

namespace corvane::relayd {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;

using test::kProcessWait;
constexpr auto kTopic = "dev.corvane.Corvane";
constexpr const char* kWrk = "/usr/bin/wrk";

// The load: wrk's connections and threads, for this long, over this many devices.
constexpr int kConnections = 100;
constexpr auto kLoadTime = 9s;
constexpr auto kShutdownGrace = 5s;
constexpr int kDevices = 10;
// The per-device limit: low enough that the load is refused in part even in a sanitizer build
// (10 devices at 5 a second each is 50 sends a second in all), high enough that much gets
// through.
constexpr int kPerMinute = 300;
constexpr int kBurst = 20;

std::size_t occurrences(const std::string& text, const std::string& what, std::size_t from = 0) {
    std::size_t count = 0;
    for (auto at = text.find(what, from); at != std::string::npos;
         at = text.find(what, at + what.size())) {
        ++count;
    }
    return count;
}

struct ReceivedPush {
    std::string apnsId;
    std::string title;
};

// A registered device that keeps every push it receives, read on a thread of its own until
// pushd closes the connection. It sends no acks: relayd's pushes have expiration 0, so pushd
// keeps none of them for later, and a device that stays connected gets each one once.
class RecordingDevice {
  public:
    RecordingDevice(std::uint16_t port, const std::filesystem::path& caFile,
                    const std::string& deviceId)
        : client_(port, caFile), token_(client_.registerDevice(deviceId, kTopic)) {
        if (!token_.empty()) {
            reader_ = std::thread([this] { read(); });
        }
    }
    ~RecordingDevice() {
        if (reader_.joinable()) {
            reader_.join();
        }
    }
    RecordingDevice(const RecordingDevice&) = delete;
    RecordingDevice& operator=(const RecordingDevice&) = delete;

    const std::string& token() const { return token_; }
    // Waits until pushd has closed the connection; then the pushes are all there.
    void waitForClose() {
        if (reader_.joinable()) {
            reader_.join();
        }
    }
    std::vector<ReceivedPush> pushes() const {
        std::lock_guard lock(mutex_);
        return pushes_;
    }

  private:
    void read() {
        // Each wait is long: a read that times out closes the client.
        while (const auto push = client_.waitForMessage("push", 2 * kProcessWait)) {
            std::lock_guard lock(mutex_);
            pushes_.push_back(
                {push->value("apnsId", ""), (*push)["payload"]["aps"]["alert"].value("title", "")});
        }
    }

    test::DeviceChannelClient client_;
    std::string token_;
    mutable std::mutex mutex_;
    std::vector<ReceivedPush> pushes_;
    std::thread reader_;
};

// What wrk's script wrote at its end (see scaleout-load.lua).
struct LoadResult {
    std::size_t sent = 0;
    std::size_t answered = 0;
    std::map<std::string, std::size_t> errors;    // connect, read, write, timeout
    std::map<std::string, std::size_t> statuses;  // "200 relay", "502 proxy", ...
    std::vector<std::string> accepted;            // apns-ids answered 200

    std::size_t error(const std::string& kind) const {
        const auto found = errors.find(kind);
        return found == errors.end() ? 0 : found->second;
    }
    // Answers the proxy made itself: requests it could not pass on or whose instance went away.
    std::size_t proxyErrors() const {
        std::size_t sum = 0;
        for (const auto& [status, count] : statuses) {
            sum += status.ends_with(" proxy") ? count : 0;
        }
        return sum;
    }
};

LoadResult readLoadResult(const std::filesystem::path& file) {
    LoadResult result;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string what;
        words >> what;
        if (what == "requests") {
            words >> result.answered;
        } else if (what == "sent") {
            words >> result.sent;
        } else if (what == "error") {
            std::string kind;
            std::size_t count = 0;
            words >> kind >> count;
            result.errors[kind] = count;
        } else if (what == "status") {
            std::string status;
            std::string source;
            std::size_t count = 0;
            words >> status >> source >> count;
            result.statuses[status + " " + source] = count;
        } else if (what == "accepted") {
            std::string apnsId;
            words >> apnsId;
            result.accepted.push_back(apnsId);
        }
    }
    return result;
}

// The device index ("d3" → 3) at the front of a load title; -1 for another title.
int deviceOfTitle(const std::string& title) {
    static const std::regex form(R"(^d(\d+) )");
    std::smatch match;
    return std::regex_search(title, match, form) ? std::stoi(match[1]) : -1;
}

// How the instance is stopped in the middle of the run.
struct StopCase {
    const char* name;
    int signal;
    // First out of the proxy's rotation, then the signal once it has no request under way.
    bool drainedFirst;
};

void PrintTo(const StopCase& stop, std::ostream* out) {
    *out << stop.name;
}

class ScaleOut : public ::testing::TestWithParam<StopCase> {
  protected:
    void SetUp() override {
        dir_ = test::freshDirectory("scaleout");
        ASSERT_NO_FATAL_FAILURE(startSharedLimits());
        pushd_ = std::make_unique<test::PushdProcess>(
            test::PushdProcess::standardArguments(std::nullopt));
        ASSERT_TRUE(pushd_->waitUntilListening()) << pushd_->output();
        for (int i = 0; i < kDevices; ++i) {
            devices_.push_back(std::make_unique<RecordingDevice>(
                pushd_->devicePort(), pki_ / "ca.pem", "scaleout-device-" + std::to_string(i)));
            ASSERT_FALSE(devices_.back()->token().empty()) << pushd_->output();
        }
        std::vector<test::ProxiedRelayd> backends;
        for (int i = 0; i < 2; ++i) {
            backends.push_back(startRelayd());
            ASSERT_NE(backends.back().httpsPort, 0);
            ASSERT_NE(backends.back().adminPort, 0);
        }
        proxy_ = std::make_unique<test::HaproxyProcess>(dir_, pki_, backends);
        ASSERT_NO_FATAL_FAILURE(waitUntilProxyReachesEveryInstance());
    }

    // The limits' buckets in one store that both instances use.
    void startSharedLimits() {
        redis_ = std::make_unique<test::RedisServer>();
        sharedLimits_ = {"--limits-store", redis_->address()};
    }

    test::ProxiedRelayd startRelayd() {
        const auto pki = pki_.string();
        std::vector<std::string> arguments{
            "--listen", "127.0.0.1:0", "--cert", pki + "/localhost.pem", "--key",
            pki + "/localhost.key", "--push-service",
            "https://localhost:" + std::to_string(pushd_->providerPort()), "--push-ca",
            pki + "/ca.pem", "--key-file", pki + "/provider.p8", "--key-id", "LOCALKEY01",
            "--team-id", "CORVANETM1", "--topic", kTopic, "--limit-per-device",
            std::to_string(kPerMinute), "--limit-per-device-burst", std::to_string(kBurst),
            // All the load comes from one address, through the proxy.
            "--limit-per-address", "0", "--trusted-proxy", "127.0.0.1", "--admin-listen",
            "127.0.0.1:0",
            // Longer than the proxy's checks take to mark a stopping instance down.
            "--shutdown-grace", std::to_string(kShutdownGrace.count())};
        arguments.insert(arguments.end(), sharedLimits_.begin(), sharedLimits_.end());
        relayds_.push_back(std::make_unique<ChildProcess>(test::relaydExecutable(), arguments));
        const auto httpsPort = portFrom(*relayds_.back(), "relayd: listening on ");
        return {httpsPort, portFrom(*relayds_.back(), "relayd: admin on ")};
    }

    // Sends requests that use no limit (GET: 405) through the proxy until both instances have
    // answered one: the proxy is up, and its TLS to each instance works.
    void waitUntilProxyReachesEveryInstance() {
        test::AppClient app(pki_ / "ca.pem");
        const auto deadline = std::chrono::steady_clock::now() + kProcessWait;
        const auto answeredOne = [](const ChildProcess& relayd) {
            return relayd.standardError().find("GET /push/send 405") != std::string::npos;
        };
        while (!answeredOne(*relayds_[0]) || !answeredOne(*relayds_[1])) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline)
                << "the proxy does not reach both instances:\n"
                << proxy_->errors() << proxy_->log();
            app.send("GET", proxy_->url("/push/send"), "");
        }
    }

    const std::filesystem::path pki_ = test::testPkiDir();
    std::filesystem::path dir_;
    std::unique_ptr<test::RedisServer> redis_;
    std::vector<std::string> sharedLimits_;
    std::vector<std::unique_ptr<RecordingDevice>> devices_;
    // Destroyed before the devices: a device's reader ends when pushd goes.
    std::unique_ptr<test::PushdProcess> pushd_;
    std::vector<std::unique_ptr<ChildProcess>> relayds_;
    std::unique_ptr<test::HaproxyProcess> proxy_;
};

TEST_P(ScaleOut, EveryRequestIsAnsweredAndNoAcceptedPushIsLostWhenOneInstanceStops) {
    const auto stop = GetParam();
    std::string tokens;
    for (const auto& device : devices_) {
        tokens += (tokens.empty() ? "" : ",") + device->token();
    }
    const auto resultFile = dir_ / "load-result.txt";
    const auto started = std::chrono::steady_clock::now();
    ChildProcess wrk(
        kWrk,
        {"-t2", "-c" + std::to_string(kConnections), "-d" + std::to_string(kLoadTime.count()) + "s",
         "--timeout", "60s", "-s", SCALEOUT_LOAD_SCRIPT, proxy_->url("/push/send")},
        {"DEVICE_TOKENS=" + tokens, "RESULT_FILE=" + resultFile.string()});

    // A third into the run, once the instance to stop is under load, stop it.
    auto& stopped = *relayds_[0];
    auto& survivor = *relayds_[1];
    std::this_thread::sleep_until(started + kLoadTime / 3);
    ASSERT_TRUE(stopped.waitForError(
        [](const std::string& log) { return log.find("POST /push/send") != std::string::npos; },
        kProcessWait))
        << stopped.standardError();
    if (stop.drainedFirst) {
        proxy_->drain(1);
        const auto deadline = std::chrono::steady_clock::now() + kProcessWait;
        while (proxy_->requestsAt(1) != 0) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << proxy_->command("show stat");
            std::this_thread::sleep_for(20ms);
        }
    }
    const auto survivorLogAtStop = survivor.standardError().size();
    stopped.signal(stop.signal);
    EXPECT_EQ(stopped.waitForExit(kProcessWait), stop.signal == SIGTERM ? 0 : 128 + stop.signal)
        << stopped.standardError();

    ASSERT_EQ(wrk.waitForExit(kLoadTime + 2 * kProcessWait), 0) << wrk.standardError();
    const auto elapsed = std::chrono::steady_clock::now() - started;
    const auto survivorLog = survivor.standardError();
    const auto survivorAcceptedAfterStop =
        occurrences(survivorLog, "POST /push/send 200", survivorLogAtStop);

    // Everything that was sent is answered by now: the survivor finishes what is under way and
    // pushd sends every push it took to its device before it closes the device's connection.
    // A second signal ends the survivor's grace.
    survivor.signal(SIGTERM);
    EXPECT_TRUE(survivor.waitForError(
        [](const std::string& log) {
            return log.find("relayd: stopping in ") != std::string::npos;
        },
        kProcessWait));
    survivor.signal(SIGTERM);
    EXPECT_EQ(survivor.waitForExit(kProcessWait), 0) << survivorLog;
    const auto proxyAnswers = proxy_->answersByKind();
    const auto redispatched = proxy_->redispatched();
    const auto proxyEvents = proxy_->events();
    proxy_->stop(kProcessWait);
    const auto pushdLog = pushd_->output();
    EXPECT_EQ(pushd_->stop(SIGTERM), 0) << pushdLog;
    for (auto& device : devices_) {
        device->waitForClose();
    }

    const auto load = readLoadResult(resultFile);
    ASSERT_GT(load.sent, 0u) << wrk.standardOutput() << wrk.standardError();

    // Every push answered 200 reached its device, once, and only pushes the load sent to that
    // device reached it.
    std::set<std::string> delivered;
    std::set<std::string> titles;
    std::map<int, std::size_t> acceptedPerDevice;
    std::size_t deliveredCount = 0;
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        for (const auto& push : devices_[i]->pushes()) {
            ++deliveredCount;
            delivered.insert(push.apnsId);
            EXPECT_TRUE(titles.insert(push.title).second) << "delivered twice: " << push.title;
            EXPECT_EQ(deviceOfTitle(push.title), static_cast<int>(i) + 1)
                << "device " << i + 1 << " got " << push.title;
        }
    }
    std::size_t lost = 0;
    std::set<std::string> accepted(load.accepted.begin(), load.accepted.end());
    for (const auto& apnsId : load.accepted) {
        lost += delivered.contains(apnsId) ? 0 : 1;
    }
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        for (const auto& push : devices_[i]->pushes()) {
            acceptedPerDevice[static_cast<int>(i) + 1] += accepted.contains(push.apnsId) ? 1 : 0;
        }
    }
    // pushd's log holds one line per push it took and sent on to a device.
    EXPECT_EQ(occurrences(pushdLog, "delivery=sent"), deliveredCount);
    EXPECT_EQ(occurrences(pushdLog, "delivery=dropped") + occurrences(pushdLog, "delivery=stored"),
              0u);

    // The limit: per device at most the burst and the rate over the whole run, across both
    // instances together (an instance each with buckets of its own would allow about twice).
    const double minutes = std::chrono::duration<double>(elapsed).count() / 60;
    const auto perDeviceBound = static_cast<std::size_t>(kBurst + kPerMinute * minutes) + 1;
    std::size_t mostAccepted = 0;
    for (const auto& [device, count] : acceptedPerDevice) {
        mostAccepted = std::max(mostAccepted, count);
        EXPECT_LE(count, perDeviceBound) << "device " << device;
    }

    std::ostringstream report;
    report << "scale-out, one relayd stopped a third into the run (" << stop.name << "):\n"
           << "  requests sent " << load.sent << ", answered " << load.answered
           << ", without an answer (cut, or under way when wrk stopped) "
           << load.sent - load.answered << "\n  answers:";
    for (const auto& [status, count] : load.statuses) {
        report << " " << status << " " << count << ";";
    }
    report << "\n  socket errors:";
    for (const auto& [kind, count] : load.errors) {
        report << " " << kind << " " << count << ";";
    }
    report << "\n  proxy log by status and termination:";
    for (const auto& [kind, count] : proxyAnswers) {
        report << " " << kind << " " << count << ";";
    }
    report << " sent to the other instance after a failed connection " << redispatched
           << "\n  pushes answered 200 " << load.accepted.size() << ", delivered " << deliveredCount
           << ", answered 200 but not delivered " << lost << "\n  per device 200s at most "
           << mostAccepted << " (limit over the run " << perDeviceBound << ")"
           << "\n  the survivor's 200s after the stop " << survivorAcceptedAfterStop << "\n"
           << wrk.standardOutput() << "HAProxy:\n"
           << proxyEvents;
    std::cout << report.str();

    for (const auto& kind : {"connect", "write", "timeout"}) {
        EXPECT_EQ(load.error(kind), 0u) << kind;
    }
    for (const auto& [status, count] : load.statuses) {
        const bool relayAnswer = status == "200 relay" || status == "429 relay";
        const bool proxyError = status.starts_with('5') && status.ends_with(" proxy");
        EXPECT_TRUE(relayAnswer || proxyError) << status << " answered " << count << " times";
    }
    // A request cut by a kill is answered 502 by the proxy, or, when it came on a kept-alive
    // connection, with the connection closed (HAProxy leaves the retry to the client, as HTTP/1.1
    // allows); wrk counts that as a read error. Only requests at the killed instance may be
    // cut: on each connection the one under way, and the next one too if the proxy wrote it
    // into a connection to that instance before it saw the connection close. None when the
    // instance stops on SIGTERM: during its grace the proxy takes it out of rotation while each
    // of its answers closes its connection, so no idle connection to it is left to race with.
    const auto cut = load.proxyErrors() + load.error("read");
    if (stop.signal == SIGTERM) {
        EXPECT_EQ(cut, 0u);
    } else {
        EXPECT_LE(cut, 2u * kConnections);
    }
    EXPECT_EQ(lost, 0u) << "pushes answered 200 that never arrived";
    // A push that arrived without a 200 must be one whose answer was cut (5xx) or that was
    // still under way when wrk stopped; anything more was refused and sent all the same.
    EXPECT_LE(deliveredCount - std::min(deliveredCount, load.accepted.size() - lost),
              load.proxyErrors() + (load.sent - load.answered));
    EXPECT_GT(survivorAcceptedAfterStop, 0u) << "the survivor did not carry on";
}

INSTANTIATE_TEST_SUITE_P(StopOneInstance, ScaleOut,
                         ::testing::Values(StopCase{"DrainedThenTerm", SIGTERM, true},
                                           StopCase{"Term", SIGTERM, false},
                                           StopCase{"Kill", SIGKILL, false}),
                         [](const ::testing::TestParamInfo<StopCase>& stop) {
                             return std::string(stop.param.name);
                         });

}  // namespace
}  // namespace corvane::relayd
