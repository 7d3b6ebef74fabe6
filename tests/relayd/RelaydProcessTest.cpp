// relayd as the real program: configuration, --help, the access log, the signal that stops
// it. The push service here is a loopback port where nothing listens.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "AppClient.h"
#include "ChildProcess.h"
#include "ClosedPort.h"
#include "PushdProcess.h"
#include "RawTlsClient.h"
#include "TestPki.h"

namespace corvane::relayd {
namespace {

using namespace std::chrono_literals;
using test::AppClient;
using test::ChildProcess;
using test::sendBody;

using test::kProcessWait;

// A strict list of name and value pairs, which without() relies on. Port 0 lets the system pick a
// free port, so a test has to read the real one from relayd's log. There is no --push-service
// here; tests that send a push add one that points at a closed port.
std::vector<std::string> requiredFlags(const std::filesystem::path& pki) {
    return {"--listen",       "127.0.0.1:0",
            "--admin-listen", "127.0.0.1:0",
            "--cert",         (pki / "localhost.pem").string(),
            "--key",          (pki / "localhost.key").string(),
            "--key-file",     (pki / "provider.p8").string(),
            "--key-id",       "LOCALKEY01",
            "--team-id",      "CORVANETM1"};
}

// Appends without replacing: a flag that is already in `flags` then appears twice, with the added
// value last.
std::vector<std::string> with(std::vector<std::string> flags,
                              const std::vector<std::string>& more) {
    flags.insert(flags.end(), more.begin(), more.end());
    return flags;
}

// Steps through the list two entries at a time and drops a flag together with its value: the 14
// entries of requiredFlags become 12. `flags` must have an even length, or flags[i + 1] would read
// past its end.
std::vector<std::string> without(const std::vector<std::string>& flags, const std::string& flag) {
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < flags.size(); i += 2) {
        if (flags[i] != flag) {
            kept.insert(kept.end(), {flags[i], flags[i + 1]});
        }
    }
    return kept;
}

TEST(RelaydProcess, HelpListsEveryFlagWithItsVariable) {
    ChildProcess relayd(test::relaydExecutable(), {"--help"});
    EXPECT_EQ(relayd.waitForExit(kProcessWait), 0);
    const auto help = relayd.standardOutput();
    // The trailing space in "--key " and the bracket in "RELAYD_KEY]" keep these from being
    // satisfied by --key-file and RELAYD_KEY_FILE, which begin the same way. The same goes for the
    // --limit-per-device pair and for "--max-connections ", which is also the start of
    // --max-connections-per-address.
    for (const auto* text : {"--listen",
                             "RELAYD_LISTEN",
                             "--cert",
                             "RELAYD_CERT",
                             "--key ",
                             "RELAYD_KEY]",
                             "--push-service",
                             "RELAYD_PUSH_SERVICE",
                             "--push-ca",
                             "RELAYD_PUSH_CA",
                             "--key-file",
                             "RELAYD_KEY_FILE",
                             "--key-id",
                             "RELAYD_KEY_ID",
                             "--team-id",
                             "RELAYD_TEAM_ID",
                             "--topic",
                             "RELAYD_TOPIC",
                             "--limit-per-device ",
                             "RELAYD_LIMIT_PER_DEVICE]",
                             "--limit-per-address ",
                             "--trusted-proxy",
                             "--max-connections ",
                             "--max-connections-per-address",
                             "--header-timeout",
                             "RELAYD_IDLE_TIMEOUT",
                             "--limits-store",
                             "RELAYD_LIMITS_FAIL",
                             "--admin-listen",
                             "RELAYD_ADMIN_LISTEN",
                             "--log-format",
                             "RELAYD_LOG_FORMAT"}) {
        EXPECT_NE(help.find(text), std::string::npos) << text;
    }
}

TEST(RelaydProcess, BadConfigurationNamesTheFlagAndNeverTheKey) {
    const auto pki = test::testPkiDir();
    const auto flags = requiredFlags(pki);
    const auto notPem = std::filesystem::path(::testing::TempDir()) / "relayd-not-pem.txt";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before relayd is told to read it.
    std::ofstream(notPem) << "not a certificate\n";
    // flagNamed is the text that standard error has to contain. It is mostly the flag, but for
    // some unreadable files it is the path or the start of the message.
    struct Case {
        std::vector<std::string> arguments;
        std::string flagNamed;
    };
    // Each row starts from the complete set of flags and spoils one thing, by leaving a flag out
    // or adding a bad one, so the error can be traced to that flag.
    const std::vector<Case> cases{
        {without(flags, "--cert"), "--cert"},
        {without(flags, "--key"), "--key"},
        {without(flags, "--key-file"), "--key-file"},
        {without(flags, "--key-id"), "--key-id"},
        {without(flags, "--team-id"), "--team-id"},
        {with(flags, {"--listen", "localhost"}), "--listen"},
        {with(flags, {"--listen", "example.com:8443"}), "--listen"},
        {with(flags, {"--push-service", "http://localhost:2197"}), "--push-service"},
        {with(flags, {"--push-service", "https://localhost:2197/3/device"}), "--push-service"},
        {with(flags, {"--key-id", "KEY 01"}), "--key-id"},
        {with(flags, {"--topic", "dev corvane"}), "--topic"},
        {with(flags, {"--admin-listen", "example.com:9464"}), "--admin-listen"},
        {with(flags, {"--admin-listen", "on"}), "--admin-listen"},
        {with(flags, {"--log-format", "xml"}), "--log-format"},
        {with(flags, {"--shutdown-grace", "-1"}), "--shutdown-grace"},
        {with(flags, {"--threads", "0"}), "--threads"},
        {with(flags, {"--cert", notPem.string()}), "--cert"},
        {with(flags, {"--key", (pki / "other-localhost.key").string()}), "--key"},
        // A key file that is a certificate, and a certificate file that is a key: the
        // message names the flag and shows nothing of either file.
        {with(flags, {"--key-file", (pki / "localhost.pem").string()}), "--key-file"},
        {with(flags, {"--cert", (pki / "provider.p8").string()}), "--cert"},
        {with(flags, {"--key-file", "/nonexistent/provider.p8"}), "--key-file"},
        {with(flags, {"--push-ca", (pki / "provider.p8").string()}), "--push-ca"},
        {with(flags, {"--unknown", "x"}), "--unknown"},
        // Files that are not there: each flag names its file.
        {with(flags, {"--cert", "/nonexistent/localhost.pem"}), "/nonexistent/localhost.pem"},
        {with(flags, {"--key", "/nonexistent/localhost.key"}), "/nonexistent/localhost.key"},
        {with(flags, {"--push-ca", "/nonexistent/ca.pem"}), "--push-ca: cannot read"},
    };
    for (const auto& c : cases) {
        std::string command;
        for (const auto& argument : c.arguments) {
            command += argument + " ";
        }
        SCOPED_TRACE(command);
        ChildProcess relayd(test::relaydExecutable(), c.arguments);
        EXPECT_EQ(relayd.waitForExit(kProcessWait), 2);
        const auto error = relayd.standardError();
        EXPECT_NE(error.find(c.flagNamed), std::string::npos) << error;
        // "BEGIN" opens every PEM block, so finding it would mean that a certificate or key had
        // been copied into the message. "listening" would mean that relayd had opened its port
        // despite the bad configuration, and "terminate called" is what the GNU C++ runtime prints
        // when an exception is not caught.
        EXPECT_EQ(error.find("BEGIN"), std::string::npos) << error;
        EXPECT_EQ(error.find("listening"), std::string::npos) << error;
        EXPECT_EQ(error.find("terminate called"), std::string::npos) << error;
    }
}

// Configured through the environment only; a push service that refuses connections.
TEST(RelaydProcess, ServesFromEnvironmentLogsEachRequestAndStopsOnSignal) {
    const auto pki = test::testPkiDir();
    const test::ClosedPort pushService;
    // The argument list is empty, so every setting has to arrive through a variable.
    // RELAYD_PUSH_CA names the test CA.
    ChildProcess relayd(
        test::relaydExecutable(), {},
        {"RELAYD_LISTEN=127.0.0.1:0", "RELAYD_ADMIN_LISTEN=127.0.0.1:0",
         "RELAYD_CERT=" + (pki / "localhost.pem").string(),
         "RELAYD_KEY=" + (pki / "localhost.key").string(),
         "RELAYD_KEY_FILE=" + (pki / "provider.p8").string(), "RELAYD_KEY_ID=LOCALKEY01",
         "RELAYD_TEAM_ID=CORVANETM1",
         "RELAYD_PUSH_SERVICE=https://127.0.0.1:" + std::to_string(pushService.port()),
         "RELAYD_PUSH_CA=" + (pki / "ca.pem").string()});
    // This line doubles as the signal that relayd is ready, so nothing may connect before it has
    // been seen. It is also the only place to learn the port.
    const auto listening = relayd.waitForErrorLine("relayd: listening on ", kProcessWait);
    ASSERT_TRUE(listening) << relayd.standardError();
    const std::string prefix = "relayd: listening on https://127.0.0.1:";
    // Checked before the cut below: substr(prefix.size()) yields the port only if the line really
    // starts with this prefix.
    ASSERT_EQ(listening->rfind(prefix, 0), 0u) << *listening;
    const auto url = "https://127.0.0.1:" + listening->substr(prefix.size()) + "/push/send";

    AppClient app(pki / "ca.pem");
    // The title, subtitle and token are markers that the log is searched for further down.
    const auto unreachable = app.post(url, sendBody("Secret title", "Secret subtitle", "00ff00ff"));
    EXPECT_EQ(unreachable.status, 502);
    EXPECT_EQ(unreachable.body, R"({"reason":"PushServiceUnreachable"})");
    const auto noToken = app.post(url, sendBody("Secret title", "", "No Token"));
    EXPECT_EQ(noToken.status, 400);
    EXPECT_EQ(noToken.body, R"({"reason":"BadDeviceToken"})");

    // An access line can come after its answer, so the line of the second request is awaited
    // before the log is copied. Searching an earlier copy for secrets could succeed merely because
    // the lines were not there yet.
    ASSERT_TRUE(relayd.waitForErrorLine("POST /push/send 400", kProcessWait));
    const auto log = relayd.standardError();
    const auto failureLine =
        relayd.waitForErrorLine("relayd: POST /push/send 502 apns-id=- ", kProcessWait);
    ASSERT_TRUE(failureLine) << log;
    EXPECT_NE(failureLine->find("ms (could not connect to the push service"), std::string::npos)
        << *failureLine;
    // "eyJ" is how a JSON object starting with {" looks in base64, and so how a JSON Web Token
    // begins; its absence shows that no such token was logged. "BEGIN" does the same for PEM keys.
    for (const auto* secret : {"Secret", "00ff00ff", "No Token", "eyJ", "BEGIN"}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in\n" << log;
    }

    relayd.signal(SIGTERM);
    // Exit code 0 shows that relayd handled the signal and ended by itself; the default action of
    // SIGTERM would have killed it.
    EXPECT_EQ(relayd.waitForExit(kProcessWait), 0) << relayd.standardError();
}

TEST(RelaydProcess, AnUnreachableLimitsStoreFailsOpenOrClosedAsTold) {
    const auto pki = test::testPkiDir();
    const test::ClosedPort pushService;
    // A second closed port, separate from the push service, so that the limits store and the push
    // service are both unreachable and the status tells which of them stopped the send.
    const test::ClosedPort redis;
    struct Case {
        std::string failMode;
        long status;
        std::string reason;
        std::string logged;
    };
    // With "open" the send goes on without the store and fails only at the closed push service, so
    // 502 proves that it got past the limits. With "closed" it ends at the limits with 503.
    for (const auto& c :
         {Case{"open", 502, "PushServiceUnreachable", "using in-memory limits"},
          Case{"closed", 503, "LimitsUnavailable", "refusing sends (--limits-fail closed)"}}) {
        SCOPED_TRACE(c.failMode);
        ChildProcess relayd(
            test::relaydExecutable(),
            with(requiredFlags(pki),
                 {"--push-service", "https://127.0.0.1:" + std::to_string(pushService.port()),
                  "--limits-store", "redis://127.0.0.1:" + std::to_string(redis.port()),
                  "--limits-fail", c.failMode}));
        const auto listening = relayd.waitForErrorLine("relayd: listening on ", kProcessWait);
        ASSERT_TRUE(listening) << relayd.standardError();
        const std::string prefix = "relayd: listening on ";
        AppClient app(pki / "ca.pem");
        const auto answer =
            app.post(listening->substr(prefix.size()) + "/push/send", sendBody("t", "", "00ff"));
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.body, R"({"reason":")" + c.reason + R"("})");
        // Awaited only after the post, and the wait accepts the line whenever it was written.
        // relayd logs the store with "/0", the Redis database number, although the URL it was
        // given has none.
        const auto degraded = relayd.waitForErrorLine(
            "relayd: limits store redis://127.0.0.1:" + std::to_string(redis.port()) +
                "/0: unreachable (",
            kProcessWait);
        ASSERT_TRUE(degraded) << relayd.standardError();
        EXPECT_NE(degraded->find(c.logged), std::string::npos) << *degraded;
    }
}

// A client that sent part of a request must not hold a stop up: relayd's own time-outs for a
// header (20 s) and a body (30 s) are far longer than the wait here.
TEST(RelaydProcess, StopClosesConnectionsWithoutACompleteRequestAtOnce) {
    const auto pki = test::testPkiDir();
    const test::ClosedPort pushService;
    ChildProcess relayd(
        test::relaydExecutable(),
        with(requiredFlags(pki),
             {"--push-service", "https://127.0.0.1:" + std::to_string(pushService.port())}));
    const auto listening = relayd.waitForErrorLine("relayd: listening on ", kProcessWait);
    ASSERT_TRUE(listening) << relayd.standardError();
    // The port is whatever follows the last colon; the earlier ones belong to "relayd:" and
    // "https:".
    const auto port =
        static_cast<std::uint16_t>(std::stoi(listening->substr(listening->rfind(':') + 1)));

    std::vector<std::unique_ptr<testing::RawTlsClient>> incomplete;
    // One request breaks off inside a header name. The other has a complete header but only 9 of
    // the 60 body bytes it declares, so relayd is caught in both reading states.
    for (const auto* sent : {"POST /push/send HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Ty",
                             "POST /push/send HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                             "Content-Length: 60\r\n\r\n{\"title\":"}) {
        incomplete.push_back(std::make_unique<testing::RawTlsClient>(port));
        ASSERT_TRUE(incomplete.back()->send(sent));
    }
    // Answered after relayd has read the incomplete requests.
    AppClient app(pki / "ca.pem");
    // "No Token" is refused by relayd itself, so this answer does not depend on the push service.
    EXPECT_EQ(app.post("https://127.0.0.1:" + std::to_string(port) + "/push/send",
                       sendBody("t", "", "No Token"))
                  .status,
              400);

    // No --shutdown-grace is passed here, unlike in the test of the grace, and the connections are
    // expected to close without a second signal.
    relayd.signal(SIGTERM);
    for (const auto& client : incomplete) {
        EXPECT_TRUE(client->readUntilClosed(20s).closed);
    }
    EXPECT_EQ(relayd.waitForExit(20s), 0) << relayd.standardError();
}

// Behind a load balancer: during the grace after SIGTERM relayd still serves, new connections
// too, but tells the balancer it is stopping and closes each connection after its answer, so
// that no idle connection is left for the balancer to write a request into when it stops.
TEST(RelaydProcess, ShutdownGraceServesWhileTellingTheBalancerItStops) {
    const auto pki = test::testPkiDir();
    const test::ClosedPort pushService;
    // The grace of 600 s is far longer than the waits on relayd's exit below, so the exit at the
    // end cannot be the grace running out.
    ChildProcess relayd(
        test::relaydExecutable(),
        with(requiredFlags(pki),
             {"--push-service", "https://127.0.0.1:" + std::to_string(pushService.port()),
              "--shutdown-grace", "600"}));
    // Gives the digits after the last colon of the first line that has the prefix. If that line
    // never comes the result is "0", which still makes a well-formed URL, and the requests that
    // use it fail their checks.
    const auto portOf = [&](const std::string& prefix) {
        const auto line = relayd.waitForErrorLine(prefix, kProcessWait);
        return line ? line->substr(line->rfind(':') + 1) : std::string("0");
    };
    const auto url = "https://127.0.0.1:" + portOf("relayd: listening on ") + "/push/send";
    const auto admin = "http://127.0.0.1:" + portOf("relayd: admin on ");
    const auto closesConnection = [](const test::AppResponse& answer) {
        return answer.headers.find("Connection: close") != std::string::npos;
    };

    AppClient keptAlive(pki / "ca.pem");
    // The baseline: before the signal this same request leaves the connection open, so the
    // "Connection: close" seen later is due to the stop.
    const auto before = keptAlive.post(url, sendBody("t", "", "No Token"));
    EXPECT_EQ(before.status, 400);
    EXPECT_FALSE(closesConnection(before)) << before.headers;
    AppClient operatorClient(pki / "ca.pem");
    EXPECT_EQ(operatorClient.send("GET", admin + "/healthz", "").status, 200);

    relayd.signal(SIGTERM);
    // Signals are delivered asynchronously. Without waiting for this line, the health checks could
    // still meet a relayd that has not noticed the signal and answers 200.
    ASSERT_TRUE(relayd.waitForErrorLine("relayd: stopping in 600 s", kProcessWait))
        << relayd.standardError();
    for (const auto* path : {"/healthz", "/readyz"}) {
        const auto answer = operatorClient.send("GET", admin + path, "");
        EXPECT_EQ(answer.status, 503) << path;
        EXPECT_EQ(answer.body, R"({"status":"stopping"})") << path;
    }
    // The kept-alive connection and a new one are both served, and closed after their answer.
    const auto onKeptAlive = keptAlive.post(url, sendBody("t", "", "No Token"));
    EXPECT_EQ(onKeptAlive.status, 400);
    // 0 shows that the old connection was still open and served this request; only the answer to
    // it announces the close.
    EXPECT_EQ(onKeptAlive.newConnections, 0);
    EXPECT_TRUE(closesConnection(onKeptAlive)) << onKeptAlive.headers;
    AppClient newcomer(pki / "ca.pem");
    // This token is well-formed, so the 502 shows that relayd still tries to forward pushes during
    // the grace, where "No Token" would be refused before that.
    const auto onNewConnection = newcomer.post(url, sendBody("t", "", "00ff00ff"));
    EXPECT_EQ(onNewConnection.status, 502);
    EXPECT_TRUE(closesConnection(onNewConnection)) << onNewConnection.headers;
    // The result is empty while the process runs. An exit with code 0 would still be a result and
    // count as true, so this fails on any exit.
    EXPECT_FALSE(relayd.waitForExit(100ms)) << relayd.standardError();

    // A second signal ends the grace.
    relayd.signal(SIGTERM);
    EXPECT_EQ(relayd.waitForExit(20s), 0) << relayd.standardError();
    EXPECT_NE(relayd.standardError().find("relayd: stopped"), std::string::npos);
}

// As with `relayd 2>&1 | head -1`: once nobody reads its log, each access line fails to be
// written, and relayd goes on.
TEST(RelaydProcess, KeepsServingWhenNobodyReadsItsLog) {
    const auto pki = test::testPkiDir();
    const test::ClosedPort pushService;
    ChildProcess relayd(
        test::relaydExecutable(),
        with(requiredFlags(pki),
             {"--push-service", "https://127.0.0.1:" + std::to_string(pushService.port())}));
    const auto listening = relayd.waitForErrorLine("relayd: listening on ", kProcessWait);
    ASSERT_TRUE(listening) << relayd.standardError();
    const std::string prefix = "relayd: listening on https://127.0.0.1:";
    const auto url = "https://127.0.0.1:" + listening->substr(prefix.size()) + "/push/send";
    // Must follow the wait for the listening line, which is read from this same output. From here
    // on a write by relayd meets a pipe without a reader, and the default action of the resulting
    // SIGPIPE would end the process.
    relayd.closeOutput();

    // Each access line follows its answer: the one of the first request meets the closed pipe
    // before the second request is answered.
    AppClient app(pki / "ca.pem");
    EXPECT_EQ(app.post(url, sendBody("title", "", "No Token")).status, 400);
    EXPECT_EQ(app.post(url, sendBody("title", "", "No Token")).status, 400);
    // A second client brings a new connection, which shows that relayd still accepts and does not
    // merely keep the first one going.
    AppClient another(pki / "ca.pem");
    EXPECT_EQ(another.post(url, sendBody("title", "", "No Token")).status, 400);
    EXPECT_TRUE(relayd.running());
    relayd.signal(SIGTERM);
    // The stop has to end with 0 as well, although its messages can no longer be written.
    EXPECT_EQ(relayd.waitForExit(kProcessWait), 0);
}

// With --log-format json every line relayd writes is a JSON object: its messages and the
// access lines alike, so that a log collector needs no second parser.
TEST(RelaydProcess, JsonLogFormatWritesOnlyJsonLines) {
    const auto pki = test::testPkiDir();
    const test::ClosedPort pushService;
    ChildProcess relayd(
        test::relaydExecutable(),
        with(requiredFlags(pki), {"--log-format", "json", "--push-service",
                                  "https://127.0.0.1:" + std::to_string(pushService.port())}));
    // The listening text is now a value inside a JSON object, so the prefix includes the key and
    // the opening quote.
    const std::string prefix = R"("message":"listening on https://127.0.0.1:)";
    const auto listening = relayd.waitForErrorLine(prefix, kProcessWait);
    ASSERT_TRUE(listening) << relayd.standardError();
    const auto portStart = listening->find(prefix) + prefix.size();
    const auto port = listening->substr(portStart, listening->find('"', portStart) - portStart);
    AppClient app(pki / "ca.pem");
    // The query is there for the path check below: the access line must show "/push/send" without
    // "?x=1".
    EXPECT_EQ(app.post("https://127.0.0.1:" + port + "/push/send?x=1",
                       sendBody("Secret title", "", "No Token"))
                  .status,
              400);
    ASSERT_TRUE(relayd.waitForErrorLine(R"("status":400)", kProcessWait)) << relayd.standardError();
    relayd.signal(SIGTERM);
    // The log is read only after relayd has exited, so that its stopping messages are checked too.
    ASSERT_EQ(relayd.waitForExit(kProcessWait), 0) << relayd.standardError();

    std::istringstream log(relayd.standardError());
    std::size_t accessLines = 0;
    std::size_t lines = 0;
    for (std::string line; std::getline(log, line); ++lines) {
        const auto entry = nlohmann::json::parse(line, nullptr, false);
        // A line that is not JSON parses to a discarded value, which is not an object, so plain
        // text ends the test here and is shown.
        ASSERT_TRUE(entry.is_object()) << line;
        EXPECT_TRUE(entry["time"].is_string()) << line;
        // The "status" key tells an access line from a message; a message carries a level, and in
        // this run without faults each must be "info".
        if (entry.contains("status")) {
            ++accessLines;
            EXPECT_EQ(entry["method"], "POST");
            EXPECT_EQ(entry["path"], "/push/send");
            EXPECT_EQ(entry["status"], 400);
            EXPECT_TRUE(entry["duration_ms"].is_number()) << line;
        } else {
            EXPECT_EQ(entry["level"], "info") << line;
        }
    }
    // Only one request was sent, so a second entry with a status would mean that it was logged
    // twice or that a message had taken on that key.
    EXPECT_EQ(accessLines, 1u);
    EXPECT_GE(lines, 5u);  // admin, listening, pushing, the request, stopping, stopped
    EXPECT_EQ(relayd.standardError().find("Secret"), std::string::npos);
}

}  // namespace
}  // namespace corvane::relayd
