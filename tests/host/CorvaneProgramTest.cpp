// corvane as the real program: what it does with bad local input (flags that name files, a
// phone.json it did not write) and with an output nobody reads.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <chrono>
#include <csignal>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "ShellSocketClient.h"
#include "TestPki.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;

constexpr auto kWait = 60s;
constexpr const char* kOpenLine = "corvane: open http://127.0.0.1:";

// A corvane whose page listens on a free port and whose device channel points at a port
// where nothing listens (it is only tried once the app registers).
std::vector<std::string> arguments(const std::filesystem::path& stateDir,
                                   std::vector<std::string> more = {}) {
    std::vector<std::string> all = {"--port",         "0",
                                    "--state-dir",    stateDir.string(),
                                    "--push-service", "wss://127.0.0.1:1/device"};
    all.insert(all.end(), more.begin(), more.end());
    return all;
}

std::string fileText(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(CorvaneProgram, ABadFileFlagExitsWithStatusTwoNamingTheFile) {
    const auto stateDir = test::freshDirectory("corvane-bad-flags");
    const auto notADirectory = stateDir / "a-file";
    std::ofstream(notADirectory) << "x\n";
    const struct {
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {arguments(stateDir, {"--ca-file", "/nonexistent/ca.pem"}),
         "corvane: --ca-file: cannot read /nonexistent/ca.pem"},
        {arguments(stateDir, {"--ca-file", (test::testPkiDir() / "provider.p8").string()}),
         "provider.p8 holds no PEM certificate"},
        {arguments(notADirectory / "state"),
         "corvane: --state-dir: cannot create the state "
         "folder " +
             (notADirectory / "state").string()},
    };
    for (const auto& c : cases) {
        ChildProcess corvane(CORVANE_EXECUTABLE, c.arguments);
        EXPECT_EQ(corvane.waitForExit(kWait), 2) << c.message;
        const auto error = corvane.standardError();
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_EQ(error.find("terminate called"), std::string::npos) << error;
        EXPECT_EQ(error.find(kOpenLine), std::string::npos) << error;
    }
}

// The topic goes into every push the page sends, as a request header: one that could not be
// that header's value ends corvane before anything starts, from the flag or the environment;
// so does a push environment that is not one.
TEST(CorvaneProgram, ATopicThatCannotBeAHeaderValueOrAnUnknownEnvironmentExitsWithStatusTwo) {
    const auto stateDir = test::freshDirectory("corvane-bad-topic");
    const struct {
        std::vector<std::string> arguments;
        std::vector<std::string> environment;
        std::string message;
    } cases[] = {
        {arguments(stateDir, {"--topic", "dev.corvane.Corvane\r\napns-topic: com.evil.Other"}),
         {},
         "corvane: --topic: the topic (apns-topic) must not hold control characters such as a "
         "line break; byte 20 is one\n"},
        {arguments(stateDir),
         {"CORVANE_TOPIC=dev.corvane.Corvan\u00e9"},
         "corvane: CORVANE_TOPIC: --topic: the topic (apns-topic) must be printable ASCII "
         "without spaces; byte 19 is not\n"},
        {arguments(stateDir, {"--environment", "staging"}),
         {},
         "corvane: --environment wants development or production, not \"staging\"\n"},
        {arguments(stateDir),
         {"CORVANE_ENVIRONMENT=Production"},
         "corvane: CORVANE_ENVIRONMENT: --environment wants development or production, not "
         "\"Production\"\n"},
    };
    for (const auto& c : cases) {
        ChildProcess corvane(CORVANE_EXECUTABLE, c.arguments, c.environment);
        EXPECT_EQ(corvane.waitForExit(kWait), 2) << c.message;
        EXPECT_EQ(corvane.standardError(), c.message);
    }
}

TEST(CorvaneProgram, APhoneFileItDidNotWriteIsReplacedByFreshSettings) {
    const struct {
        std::string stored;
        bool unreadable;
    } cases[] = {
        {R"({"deviceId":5})", true},
        {R"({"deviceId":"0123456789abcdef0123456789abcdef","notifications":true})", true},
        {R"({"deviceId":"0123456789abcdef0123456789abcdef","pasteboard":["x"]})", true},
        {R"({"deviceId":"0123456789abcdef0123456789abcdef","badge":"3"})", true},
        {R"({"deviceId":"0123456789abcdef0123456789abcdef","badge":-1})", true},
        {R"({"deviceId":"0123456789abcdef0123456789abcdef","silent":1})", true},
        {R"({"deviceId":"0123456789abcdef0123456789abcdef","locked":"yes"})", true},
        {R"({"deviceId":"0123456789abcdef0123456789abcdef","appInstalled":"no"})", true},
        {R"({"deviceId":"0123456789abcdef0123456789abcdef","removalToDeliver":-5})", true},
        {R"({"deviceId":"0123456789abcdef0123456789abcdef","focus":"on"})", true},
        {R"({"deviceId":"0123456789abcdef0123456789abcdef","requestedOptions":"alert"})", true},
        {R"({"deviceId":"0123456789abcdef0123456789abcdef","grantedOptions":[4]})", true},
        {R"(["deviceId"])", true},
        {"not json", true},
        {R"({"deviceId":"0123456789abcdef0123456789abcdef","notifications":"denied"})", false},
        {R"({"deviceId":"0123456789abcdef0123456789abcdef","badge":7,"silent":true})", false},
        {R"({"deviceId":"0123456789abcdef0123456789abcdef","locked":true})", false},
        // Removed while pushd was out of reach: still removed, the removal still to deliver.
        {R"({"deviceId":"0123456789abcdef0123456789abcdef","appInstalled":false,)"
         R"("removalToDeliver":1700000000000})",
         false},
        {R"({"deviceId":"0123456789abcdef0123456789abcdef","notifications":"allowed",)"
         R"("requestedOptions":["alert","criticalAlert"],"grantedOptions":["alert"],"focus":true})",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        const auto stateDir = test::freshDirectory("corvane-phone-file");
        std::ofstream(stateDir / "phone.json") << c.stored;
        ChildProcess corvane(CORVANE_EXECUTABLE, arguments(stateDir));
        ASSERT_TRUE(corvane.waitForErrorLine(kOpenLine, kWait)) << corvane.standardError();
        const auto error = corvane.standardError();
        EXPECT_EQ(error.find("phone.json is unreadable; starting afresh") != std::string::npos,
                  c.unreadable)
            << error;
        const auto stored =
            nlohmann::json::parse(fileText(stateDir / "phone.json"), nullptr, false);
        ASSERT_TRUE(stored.is_object()) << fileText(stateDir / "phone.json");
        const auto deviceId = stored.find("deviceId");
        ASSERT_TRUE(deviceId != stored.end() && deviceId->is_string());
        EXPECT_EQ(deviceId->get<std::string>().size(), 32U);
        EXPECT_EQ(*deviceId == "0123456789abcdef0123456789abcdef", !c.unreadable);
        // What it read, it keeps; a new file starts with no badge, the ring switch on ring,
        // unlocked, Focus off and no options asked for or granted.
        const auto read = c.unreadable ? nlohmann::json::object() : nlohmann::json::parse(c.stored);
        EXPECT_EQ(stored.value("badge", -1), read.value("badge", 0));
        EXPECT_EQ(stored.value("silent", true), read.value("silent", false));
        EXPECT_EQ(stored.value("locked", true), read.value("locked", false));
        EXPECT_EQ(stored.value("appInstalled", false), read.value("appInstalled", true));
        EXPECT_EQ(stored.value("removalToDeliver", std::int64_t{-1}),
                  read.value("removalToDeliver", std::int64_t{-1}));
        EXPECT_EQ(stored.value("focus", true), read.value("focus", false));
        EXPECT_EQ(stored.value("requestedOptions", nlohmann::json()),
                  read.value("requestedOptions", nlohmann::json::array()));
        EXPECT_EQ(stored.value("grantedOptions", nlohmann::json()),
                  read.value("grantedOptions", nlohmann::json::array()));
        EXPECT_EQ(corvane.stop(SIGTERM, kWait), 0) << corvane.standardError();
    }
}

// The file is replaced atomically, so a rewrite gives it a new inode: a start on the file as
// corvane left it keeps the old one (no write, no flush to disk), while the same settings
// written another way are saved again in corvane's own form.
TEST(CorvaneProgram, AStartRewritesThePhoneFileOnlyWhenItDiffers) {
    const auto inodeOf = [](const std::filesystem::path& file) {
        struct stat status {};
        return ::stat(file.c_str(), &status) == 0 ? status.st_ino : ino_t{0};
    };
    const auto stateDir = test::freshDirectory("corvane-phone-file-kept");
    const auto file = stateDir / "phone.json";
    const auto startAndStop = [&stateDir] {
        ChildProcess corvane(CORVANE_EXECUTABLE, arguments(stateDir));
        ASSERT_TRUE(corvane.waitForErrorLine(kOpenLine, kWait)) << corvane.standardError();
        EXPECT_EQ(corvane.stop(SIGTERM, kWait), 0) << corvane.standardError();
    };
    startAndStop();
    const std::string written = fileText(file);
    ASSERT_FALSE(written.empty());
    const auto stored = nlohmann::json::parse(written);
    const struct {
        const char* name;
        std::string text;
        bool kept;
    } cases[] = {
        {"as corvane wrote it", written, true},
        {"the same settings on one line", stored.dump(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(file) << c.text;
        const auto before = inodeOf(file);
        startAndStop();
        EXPECT_EQ(inodeOf(file) == before, c.kept);
        EXPECT_EQ(fileText(file), written);
    }
}

// As with `corvane 2>&1 | head -1`: once nobody reads its output, each line it writes fails,
// and the phone goes on.
TEST(CorvaneProgram, KeepsServingThePageWhenNobodyReadsItsOutput) {
    ChildProcess corvane(CORVANE_EXECUTABLE, arguments(test::freshDirectory("corvane-no-reader")));
    const auto open = corvane.waitForErrorLine(kOpenLine, kWait);
    ASSERT_TRUE(open) << corvane.standardError();
    const auto address = open->substr(std::string(kOpenLine).size());
    const auto port = static_cast<std::uint16_t>(std::stoi(address.substr(0, address.find('/'))));
    const auto secret = address.substr(address.find("secret=") + 7);
    corvane.closeOutput();

    test::ShellSocketClient page;
    page.connect(port, "/?secret=" + secret);
    ASSERT_TRUE(page.receiveText(kWait));
    // Logged as ignored, to the closed pipe; the next message is handled after it.
    page.sendText(R"({"type":"nonsense"})");
    page.sendText(R"({"type":"home"})");
    std::optional<std::string> message;
    bool home = false;
    while (!home && (message = page.receiveText(kWait))) {
        const auto phone = nlohmann::json::parse(*message, nullptr, false);
        home = phone.is_object() &&
               phone.value("phone", nlohmann::json::object()).value("screen", "") == "home";
    }
    EXPECT_TRUE(home);
    EXPECT_TRUE(corvane.running());
    EXPECT_EQ(corvane.stop(SIGTERM, kWait), 0);
}

}  // namespace
}  // namespace corvane
