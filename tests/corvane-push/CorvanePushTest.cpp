/*
 * Sends payload files with corvane-push to a live pushd, one table case per test, and checks the
 * exit status, both outputs and, where the push should go through, the message that a connected
 * device receives. SetUp lays out a state folder with a CA and a provider key, starts pushd and
 * registers a device; the test body then fills in the case's placeholders, runs the program
 * through a shell in the case's folder and compares. The device registers once pushd listens and
 * is dropped before pushd is stopped. Folder, pushd and device are made anew for each case.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "DeviceChannelClient.h"
#include "PushdProcess.h"
#include "TestPki.h"

namespace corvane::test {
namespace {

using namespace std::chrono_literals;

// The device is registered for this topic, and cases without --topic expect it as the default.
constexpr const char* kTopic = "dev.corvane.Corvane";
// The UnknownDevice case asks for phone-2 instead, which is never registered.
constexpr const char* kDeviceId = "phone-1";

// As built next to the tests, or the one CORVANE_PUSH_EXECUTABLE names (an installed one).
std::string corvanePushExecutable() {
    const char* chosen = std::getenv("CORVANE_PUSH_EXECUTABLE");
    return chosen != nullptr && *chosen != '\0' ? chosen : CORVANE_PUSH_BUILT;
}

// Run from another folder, a program named by a relative path is named from here.
std::string absoluteProgram(const std::string& program) {
    // A bare name is left for the shell to look up in PATH. One with a slash is made absolute
    // here, because the shell changes folder before it starts the program: build/corvane-push with
    // the tests run in /src becomes /src/build/corvane-push.
    return program.find('/') == std::string::npos ? program
                                                  : std::filesystem::absolute(program).string();
}

const std::string kApnsIdLine = "[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\n";

// A long alert, over the payload limit once compact.
std::string oversizedPayload() {
    // The text around the x's takes 20 bytes, 17 before and 3 after, so the payload is 20 + 4090 =
    // 4110 bytes, 14 over the 4096 that the OverTheLimit case quotes.
    return R"({"aps":{"alert":")" + std::string(4090, 'x') + R"("}})";
}

struct Case {
    // Used in the test's name and as the folder's name, so it must be unique and made of letters,
    // digits or underscores.
    std::string name;
    // The payload file's text (written to payload.json); none: no file is written.
    std::optional<std::string> file;
    // The flags, with {token}, {service}, {pki} and {dir} (the case's folder) filled in. The
    // push service and a CA are given only where a case says so; otherwise the defaults under
    // CORVANE_STATE_DIR, which is laid out as scripts/run lays out its folder, apply.
    std::vector<std::string> arguments;
    // 0 for a push accepted or a token printed, 1 for a push that was refused or got no answer, 2
    // for a fault in the flags or in a file, key or device they name.
    int exitStatus;
    // Whole standard output and standard error, as regular expressions.
    std::string standardOutput;
    std::string standardError;
    // What the device receives when the push goes through: the payload, and the members of the
    // push message that the flags set.
    std::string delivered = {};
    // Compared when delivered is not empty. The values are JSON, so priority 10 has to arrive as a
    // number and pushType as a string.
    std::map<std::string, nlohmann::json> pushMembers = {};
    bool fromStandardInput = false;
    // The payload file's name in the case's folder, which is the current folder of the run.
    std::string fileName = "payload.json";
};

// GoogleTest finds this by the argument's type and prints the name in its messages instead of the
// bytes of the struct.
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}
std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

// Used for arguments and expectations alike. Each search starts again at the beginning of the
// text, so a value must not contain its own placeholder, or the loop would not end.
std::string filledIn(std::string text, const std::map<std::string, std::string>& values) {
    for (const auto& [name, value] : values) {
        for (auto at = text.find(name); at != std::string::npos; at = text.find(name)) {
            text.replace(at, name.size(), value);
        }
    }
    return text;
}

// pushd with its state where CORVANE_STATE_DIR/pushd puts it, and one device registered on it
// for the topic, so that both --token and --device have a phone to reach.
class CorvanePushTest : public ::testing::TestWithParam<Case> {
  protected:
    // The order is fixed: pushd has to listen before the device connects, and the token comes out
    // of that registration.
    void SetUp() override {
        folder_ = freshDirectory(GetParam().name);
        state_ = folder_ / "state";
        std::filesystem::create_directories(state_ / "pki");
        // The pair that corvane-push falls back on without --ca-file and --key-file. The
        // other-ca.pem and other-provider.p8 of the failing cases stay in {pki} and have to be
        // named by flag.
        for (const char* file : {"ca.pem", "provider.p8"}) {
            std::filesystem::copy_file(testPkiFile(file), state_ / "pki" / file);
        }
        pushd_ = std::make_unique<PushdProcess>(PushdProcess::standardArguments(state_ / "pushd"));
        ASSERT_TRUE(pushd_->waitUntilListening()) << pushd_->output();
        device_ =
            std::make_unique<DeviceChannelClient>(pushd_->devicePort(), testPkiFile("ca.pem"));
        deviceToken_ = device_->registerDevice(kDeviceId, kTopic);
        ASSERT_EQ(deviceToken_.size(), 64U);
    }

    void TearDown() override {
        device_.reset();
        // Null when SetUp ended before pushd was made; TearDown runs even then.
        if (pushd_) {
            EXPECT_EQ(pushd_->stop(SIGTERM), 0) << pushd_->output();
        }
    }

    std::filesystem::path folder_;
    std::filesystem::path state_;
    std::unique_ptr<PushdProcess> pushd_;
    std::unique_ptr<DeviceChannelClient> device_;
    std::string deviceToken_;
};

TEST_P(CorvanePushTest, SendsTheFileOrSaysWhyNot) {
    const auto& c = GetParam();
    const std::string payloadFile = (folder_ / c.fileName).string();
    // No text means no file, which NoSuchFile depends on and which --print-token does not need.
    if (c.file) {
        std::ofstream(payloadFile, std::ios::binary) << *c.file;
    }
    // The same map fills in arguments and expected outputs, so a message that quotes {service} or
    // {dir} is checked against the real port and path.
    const std::map<std::string, std::string> values = {
        {"{token}", deviceToken_},
        {"{service}", "https://localhost:" + std::to_string(pushd_->providerPort())},
        {"{pki}", testPkiDir().string()},
        {"{dir}", folder_.string()}};
    std::vector<std::string> arguments;
    for (const auto& argument : c.arguments) {
        arguments.push_back(filledIn(argument, values));
    }
    const std::vector<std::string> environment = {"CORVANE_STATE_DIR=" + state_.string()};
    // Through a shell, which starts it in the case's folder and feeds it the file when asked.
    arguments.insert(
        arguments.begin(),
        {"-c",
         c.fromStandardInput
             ? "cd \"$CORVANE_PUSH_FOLDER\" && exec \"$0\" \"$@\" < \"$CORVANE_PUSH_INPUT\""
             : "cd \"$CORVANE_PUSH_FOLDER\" && exec \"$0\" \"$@\"",
         absoluteProgram(corvanePushExecutable())});
    auto withFolder = environment;
    // The folder and the file go in as variables, so the script needs no quoting of its own for
    // their paths. Changing to the folder is what lets ./device name the payload file.
    withFolder.push_back("CORVANE_PUSH_FOLDER=" + folder_.string());
    withFolder.push_back("CORVANE_PUSH_INPUT=" + payloadFile);
    // sh -c takes the argument after the script as $0, here the program, and the rest as "$@".
    // exec puts the program in the shell's place, so the status is its own; if cd fails, && keeps
    // the program from starting.
    const auto run = std::make_unique<ChildProcess>("/bin/sh", arguments, withFolder);
    const auto status = run->waitForExit(60s);
    ASSERT_TRUE(status) << "still running after a minute";
    const auto output = run->standardOutput();
    const auto error = run->standardError();
    EXPECT_EQ(*status, c.exitStatus) << "stdout: " << output << "\nstderr: " << error;
    // The whole text has to match, so an empty pattern requires empty output. For --print-token
    // the pattern wants three parts joined by dots: eyJ is how base64 of a JSON object with a
    // first member begins, and 86 base64url characters hold 64 bytes without padding.
    EXPECT_TRUE(std::regex_match(output, std::regex(filledIn(c.standardOutput, values)))) << output;
    EXPECT_TRUE(std::regex_match(error, std::regex(filledIn(c.standardError, values)))) << error;

    // Refused pushes and --print-token leave delivered empty, and then nothing is awaited from the
    // device.
    if (!c.delivered.empty()) {
        const auto push = device_->waitForMessage("push");
        ASSERT_TRUE(push) << pushd_->output();
        // Ties the two ends together: the id the program printed is the one the phone received.
        // The newline is added because output still has it.
        EXPECT_EQ((*push)["apnsId"].get<std::string>() + "\n", output);
        // Compared as parsed JSON, so spacing and member order do not count.
        // SimulatorFileForThisTopic expects the payload without its Simulator Target Bundle
        // member.
        EXPECT_EQ((*push)["payload"], nlohmann::json::parse(c.delivered));
        for (const auto& [member, value] : c.pushMembers) {
            EXPECT_EQ((*push)[member], value) << member;
        }
        device_->ack((*push)["apnsId"].get<std::string>());
    }
}

// Serves as both file text and expected delivery, so the cases that send it also show that the
// content arrives unchanged.
const std::string kAlert = R"({"aps":{"alert":{"title":"Hello","body":"From a file"}}})";
// Accepts one line of any wording, then pins the pointer to the help; NoDevice uses it.
const std::string kUsage = "corvane-push: (.*)\nTry 'corvane-push --help'.\n";

// Members are given by position, so a row that needs a late one, such as fileName, has to spell
// out the defaults before it. The two FileNamedLikeAVerb rows belong together: device alone is
// taken for a verb and fails with 2, while ./device is taken for a path and is sent.
INSTANTIATE_TEST_SUITE_P(
    FilesAndFlags, CorvanePushTest,
    ::testing::Values(
        Case{"AlertWithTheLocalKeyAndCa",
             kAlert,
             {"--push-service", "{service}", "--token", "{token}", "{dir}/payload.json"},
             0,
             kApnsIdLine,
             "",
             kAlert,
             {{"pushType", "alert"}, {"priority", 10}}},
        Case{"FromStandardInputByDeviceId",
             kAlert,
             {"--push-service", "{service}", "--device", "phone-1", "-"},
             0,
             kApnsIdLine,
             "",
             kAlert,
             {},
             true},
        Case{"SimulatorFileForThisTopic",
             R"({"Simulator Target Bundle":"dev.corvane.Corvane","aps":{"badge":4},"k":1})",
             {"--push-service", "{service}", "--token", "{token}", "{dir}/payload.json"},
             0,
             kApnsIdLine,
             "",
             R"({"aps":{"badge":4},"k":1})"},
        Case{"BackgroundWithEveryHeader",
             R"({"aps":{"content-available":1}})",
             {"--push-service",    "{service}",
              "--ca-file",         "{pki}/ca.pem",
              "--key-file",        "{pki}/provider.p8",
              "--key-id",          "LOCALKEY01",
              "--team-id",         "CORVANETM1",
              "--topic",           "dev.corvane.Corvane",
              "--push-type",       "background",
              "--priority",        "5",
              "--collapse-id",     "score",
              "--expiration",      "4102444800",
              "--token",           "{token}",
              "{dir}/payload.json"},
             0,
             kApnsIdLine,
             "",
             R"({"aps":{"content-available":1}})",
             {{"pushType", "background"},
              {"priority", 5},
              {"collapseId", "score"},
              {"expiration", 4102444800LL}}},
        Case{"BackgroundAtPriorityTenRefused",
             R"({"aps":{"content-available":1}})",
             {"--push-service", "{service}", "--push-type", "background", "--priority", "10",
              "--token", "{token}", "{dir}/payload.json"},
             1,
             "",
             "corvane-push: 400 BadPriority apns-id [0-9a-f-]{36}\n"},
        Case{"TokenNeverIssued",
             kAlert,
             {"--push-service", "{service}", "--token", std::string(64, 'a'), "{dir}/payload.json"},
             1,
             "",
             "corvane-push: 400 BadDeviceToken apns-id [0-9a-f-]{36}\n"},
        Case{"TokenOfAnotherTopic",
             kAlert,
             {"--push-service", "{service}", "--topic", "com.example.Other", "--token", "{token}",
              "{dir}/payload.json"},
             1,
             "",
             "corvane-push: 400 DeviceTokenNotForTopic apns-id [0-9a-f-]{36}\n"},
        Case{"KeyPushdDoesNotTrust",
             kAlert,
             {"--push-service", "{service}", "--key-file", "{pki}/other-provider.p8", "--token",
              "{token}", "{dir}/payload.json"},
             1,
             "",
             "corvane-push: 403 InvalidProviderToken apns-id [0-9a-f-]{36}\n"},
        Case{"PushServiceNotTrusted",
             kAlert,
             {"--push-service", "{service}", "--ca-file", "{pki}/other-ca.pem", "--token",
              "{token}", "{dir}/payload.json"},
             1,
             "",
             "corvane-push: no answer from {service}: serverCertificateUntrusted \\(.*\\)\n"},
        Case{"FileForAnotherTopic",
             R"({"Simulator Target Bundle":"com.example.Other","aps":{"badge":1}})",
             {"--push-service", "{service}", "--token", "{token}", "{dir}/payload.json"},
             2,
             "",
             "corvane-push: {dir}/payload.json: the payload is for com.example.Other, not for "
             "dev.corvane.Corvane\n"},
        Case{"NotJson",
             "{\"aps\":\n  {\"alert\": Hi}}",
             {"--push-service", "{service}", "--token", "{token}", "{dir}/payload.json"},
             2,
             "",
             "corvane-push: {dir}/payload.json: not JSON: unexpected text at line 2, column "
             "13\n"},
        Case{"OverTheLimit",
             oversizedPayload(),
             {"--push-service", "{service}", "--token", "{token}", "{dir}/payload.json"},
             2,
             "",
             "corvane-push: {dir}/payload.json: the payload is 4110 bytes without spaces; at "
             "most 4096 are allowed\n"},
        Case{"NoSuchFile",
             std::nullopt,
             {"--push-service", "{service}", "--token", "{token}", "{dir}/payload.json"},
             2,
             "",
             "corvane-push: cannot read {dir}/payload.json: No such file or directory\n"},
        Case{"UnknownDevice",
             kAlert,
             {"--push-service", "{service}", "--device", "phone-2", "{dir}/payload.json"},
             2,
             "",
             "corvane-push: --device: pushd has no token in force for device phone-2 and topic "
             "dev.corvane.Corvane \\(.*\\)\n"},
        Case{"NoDevice",
             kAlert,
             {"--push-service", "{service}", "{dir}/payload.json"},
             2,
             "",
             kUsage},
        Case{"UnknownPushType",
             kAlert,
             {"--push-type", "banner", "--token", "{token}", "{dir}/payload.json"},
             2,
             "",
             "corvane-push: --push-type must be one of alert, background, location, voip, "
             "complication, fileprovider, mdm, liveactivity, pushtotalk, or widgets, not "
             "'banner'\n"
             "Try 'corvane-push --help'.\n"},
        Case{"FileNamedLikeAVerbGivenAsAPath",
             kAlert,
             {"./device", "--push-service", "{service}", "--token", "{token}"},
             0,
             kApnsIdLine,
             "",
             kAlert,
             {},
             false,
             "device"},
        Case{"FileNamedLikeAVerbGivenByItsNameAlone",
             kAlert,
             {"device", "--push-service", "{service}", "--token", "{token}"},
             2,
             "",
             "corvane-push: device needs one of its verbs\nTry 'corvane-push --help'.\n"
             "corvane-push: to send the payload file device, name it ./device\n",
             "",
             {},
             false,
             "device"},
        Case{"CollapseIdThatWouldSplitInTwo",
             kAlert,
             {"--collapse-id", "a\r\napns-topic: com.evil.Other", "--token", "{token}",
              "{dir}/payload.json"},
             2,
             "",
             "corvane-push: --collapse-id: the collapse id \\(apns-collapse-id\\) must not hold "
             "control characters such as a line break; byte 2 is one\n"
             "Try 'corvane-push --help'.\n"},
        Case{"TopicOutsideAscii",
             kAlert,
             {"--push-service", "{service}", "--topic", "dev.corvane.Corvan\u00e9", "--token",
              "{token}", "{dir}/payload.json"},
             2,
             "",
             "corvane-push: --topic: the topic \\(apns-topic\\) must be printable ASCII without "
             "spaces; byte 19 is not\n"
             "Try 'corvane-push --help'.\n"},
        Case{"UnreadableKey",
             kAlert,
             {"--key-file", "{dir}/none.p8", "--token", "{token}", "{dir}/payload.json"},
             2,
             "",
             "corvane-push: --key-file: cannot open {dir}/none.p8\n"},
        Case{"ProviderTokenPrinted",
             std::nullopt,
             {"--print-token"},
             0,
             "eyJ[A-Za-z0-9_-]+\\.eyJ[A-Za-z0-9_-]+\\.[A-Za-z0-9_-]{86}\n",
             ""}),
    caseName);

}  // namespace
}  // namespace corvane::test
