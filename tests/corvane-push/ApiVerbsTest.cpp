/*
 * Drives the corvane-push program's testing verbs and pushes against a live pushd, comparing exit
 * status, standard output and standard error with tables of steps. A step goes through
 * ApiVerbsTest::run, which fills in placeholders from values_, starts the program, checks it with
 * regular expressions and may store its output in values_ for later steps. SetUp seeds that map
 * with folders and ports, so it has to succeed before a table runs. The rows of the CI script
 * depend on earlier captures and on what pushd has stored, so their order matters; the bad-use
 * rows stand alone.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "ClosedPort.h"
#include "PushdProcess.h"
#include "TestPki.h"

namespace corvane::test {
namespace {

using namespace std::chrono_literals;

// As built next to the tests, or the one CORVANE_PUSH_EXECUTABLE names (an installed one).
std::string apiVerbsExecutable() {
    const char* chosen = std::getenv("CORVANE_PUSH_EXECUTABLE");
    return chosen != nullptr && *chosen != '\0' ? chosen : CORVANE_PUSH_BUILT;
}

// One run of corvane-push in a shell script's sequence against one pushd. {name} in the
// arguments and expectations is a value an earlier step printed, or one of the fixture's.
struct Step {
    std::string name;
    // Filled in by run before use. At least one is needed when withApiToken is true, because run
    // looks at the first to tell a verb from a push.
    std::vector<std::string> arguments;
    // In the tables 0 means done, 1 that pushd refused, could not be reached or had no match in
    // time, and 2 that the command line or a file it names was no good.
    int exitStatus;
    // Whole standard output and standard error, as regular expressions.
    std::string standardOutput;
    // The whole text must match, so the empty default demands that nothing is written to standard
    // error.
    std::string standardError = "";
    // The placeholder that the step's output (less its newline) fills in for later steps.
    std::string captures = "";
    // Standard input, when the step reads it.
    std::optional<std::string> input = std::nullopt;
    // The API's bearer token file is added to a verb unless the step names its own way in.
    bool withApiToken = true;
};

// Puts the value in place of each name found, one map entry after another. The braces are part of
// the name, so {token} does not touch {token2}. A name with no entry yet is left as it stands.
std::string replaced(std::string text, const std::map<std::string, std::string>& values) {
    for (const auto& [name, value] : values) {
        for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at)) {
            text.replace(at, name.size(), value);
            // Goes on behind the inserted value, so a value that held its own name would not be
            // replaced again without end.
            at += value.size();
        }
    }
    return text;
}

// A push of the alert file to the device token that `token` names, as corvane-push sends it.
std::vector<std::string> sendTo(const std::string& token) {
    // The flags come first and the payload file last: run knows a push by its leading --, and the
    // typed-topic test swaps the file through back().
    return {"--push-service",    "{service}", "--ca-file", "{pki}/ca.pem",    "--key-file",
            "{pki}/provider.p8", "--token",   token,       "{dir}/alert.json"};
}

// A lowercase UUID in its 8-4-4-4-12 grouping. It stands above the tables because they are built
// from it at start-up, and such objects in one source file are initialised from top to bottom.
const std::string kApnsId = "[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}";
// Answers pushes to the first device with 429 until ClearRules runs. The inner {token} is filled
// in by run; the other braces match no placeholder and stay.
const std::string kRefusedRule =
    R"({"match":{"deviceToken":"{token}"},"action":{"answer":{"status":429,"reason":"TooManyRequests"}}})";
// No step sends to this topic, so the rule can come and go without changing how the script's
// pushes fare.
const std::string kOtherRule =
    R"({"match":{"topic":"com.example.Nothing"},"action":{"answer":{"status":400,"reason":"BadTopic"}}})";

// The expected complaint for bad use. The verb carries its own trailing space: "device add " gives
// 'corvane-push device add --help', and an empty verb gives 'corvane-push --help'.
std::string usage(const std::string& message, const std::string& verb) {
    return "corvane-push: " + message + "\nTry 'corvane-push " + verb + "--help'.\n";
}

// The steps of a backend's CI script, in order: each relies on what the ones before it did.
const std::vector<Step> kScript = {
    {"AddDevice",
     {"device", "add", "--topic", "dev.corvane.Corvane"},
     0,
     "[0-9a-f]{64}\n",
     "",
     "{token}"},
    {"AddProductionDevice",
     {"device", "add", "--topic", "dev.corvane.Corvane", "--environment", "production"},
     0,
     "[0-9a-f]{64}\n",
     "",
     "{token2}"},
    {"ListDevices",
     {"device", "list"},
     0,
     R"(\{(?=.*"kind":"virtual").*"deviceToken":"{token}".*\}\n)"
     R"(\{(?=.*"environment":"production").*"deviceToken":"{token2}".*\}\n)"},
    {"SendToTheDevice", sendTo("{token}"), 0, kApnsId + "\n", "", "{apnsId}"},
    {"WaitFindsThePush",
     {"pushes", "--wait", "5", "--device-token", "{token}", "--after", "0"},
     0,
     R"(\{(?=.*"status":200).*"apnsId":"{apnsId}".*\}\n)"},
    {"EveryFilter",
     {"pushes", "--apns-id", "{apnsId}", "--topic", "dev.corvane.Corvane", "--push-type", "alert",
      "--status", "200", "--device-token", "{token}"},
     0,
     R"(\{.*"apnsId":"{apnsId}".*\}\n)"},
    {"WaitWithNothingToFind",
     {"pushes", "--wait", "1", "--device-token", "{token2}"},
     1,
     "",
     "corvane-push: no push matched within 1 s\n"},
    {"NothingMatchesWithoutWaiting", {"pushes", "--device-token", "{token2}"}, 0, ""},
    {"AddRule", {"rule", "add", kRefusedRule}, 0, "r[0-9]+\n", "", "{rule}"},
    {"ListRules", {"rule", "list"}, 0, R"(\{.*"id":"{rule}".*\}\n)"},
    {"RefusedByTheRule", sendTo("{token}"), 1, "",
     "corvane-push: 429 TooManyRequests apns-id " + kApnsId + "\n"},
    {"RefusalRecorded",
     {"pushes", "--status", "429"},
     0,
     R"(\{(?=.*"fate":"refusedByRule").*"rule":"{rule}".*\}\n)"},
    {"AddRuleFromFile", {"rule", "add", "@{dir}/rule.json"}, 0, "r[0-9]+\n", "", "{fileRule}"},
    {"AddRuleFromStandardInput", {"rule", "add", "-"}, 0, "r[0-9]+\n", "", "", kOtherRule},
    {"RemoveRule", {"rule", "remove", "{fileRule}"}, 0, ""},
    {"RemoveRuleAgain", {"rule", "remove", "{fileRule}"}, 1, "", "corvane-push: UnknownRule\n"},
    {"ClearRules", {"rule", "clear"}, 0, ""},
    {"NoRulesLeft", {"rule", "list"}, 0, ""},
    {"SendAfterTheRulesWent", sendTo("{token}"), 0, kApnsId + "\n"},
    {"ExpireDevice", {"device", "expire", "{token}"}, 0, ""},
    {"SendToExpired", sendTo("{token}"), 1, "",
     "corvane-push: 410 ExpiredToken apns-id " + kApnsId + "\n"},
    // corvane-push sends to the development address: a production token is not known there.
    {"SendToProductionDevice", sendTo("{token2}"), 1, "",
     "corvane-push: 400 BadDeviceToken apns-id " + kApnsId + "\n"},
    {"AddDeviceToRemove",
     {"device", "add", "--topic", "dev.corvane.Corvane"},
     0,
     "[0-9a-f]{64}\n",
     "",
     "{token3}"},
    {"RemoveDevice", {"device", "remove", "{token3}"}, 0, ""},
    {"SendToRemoved", sendTo("{token3}"), 1, "",
     "corvane-push: 410 Unregistered apns-id " + kApnsId + "\n"},
    {"RemoveUnknownDevice",
     {"device", "remove", std::string(64, 'a')},
     1,
     "",
     "corvane-push: UnknownDeviceToken\n"},
    {"RefusedTopic",
     {"device", "add", "--topic", "not a topic"},
     1,
     "",
     "corvane-push: BadValue \\(topic\\)\n"},
    {"RuleNotJson", {"rule", "add", "{"}, 1, "", "corvane-push: MalformedJson\n"},
    {"RuleWithBadMember",
     {"rule", "add", R"({"match":{"probability":2},"action":{"end":"reset"}})"},
     1,
     "",
     "corvane-push: BadValue \\(match.probability\\): .*\n"},
    {"WrongApiToken",
     {"device", "list", "--api-token-file", "{dir}/wrong-token"},
     1,
     "",
     "corvane-push: InvalidApiToken\n",
     "",
     std::nullopt,
     false},
    {"NoApiToken",
     {"device", "list"},
     1,
     "",
     "corvane-push: MissingApiToken\n",
     "",
     std::nullopt,
     false},
    {"PushdNotReached",
     {"device", "list", "--api", "http://127.0.0.1:{closed}"},
     1,
     "",
     "corvane-push: pushd's testing API at http://127.0.0.1:{closed} cannot be reached: "
     "cannotConnect \\(.*\\)\n"},
    {"Reset", {"reset"}, 0, ""},
    {"NoDeviceAfterReset", {"device", "list"}, 0, ""},
    {"NoPushAfterReset", {"pushes"}, 0, ""},
    {"VerbHelp",
     {"pushes", "--help"},
     0,
     "Usage: corvane-push pushes \\[options\\]\n[\\s\\S]*\n  --wait S +wait up to S "
     "seconds[\\s\\S]*"},
    {"VerbsInTheMainHelp",
     {"--help"},
     0,
     "[\\s\\S]*\n  device add +make a virtual device[\\s\\S]*\n  reset +put pushd back[\\s\\S]*",
     "",
     "",
     std::nullopt,
     false},
};

// Bad use: nothing reaches pushd, the exit status is 2 and the help to read is named.
const std::vector<Step> kBadUse = {
    {"VerbMissing", {"device"}, 2, "", usage("device needs one of its verbs", "")},
    {"UnknownVerb", {"rule", "drop"}, 2, "", usage("no verb 'rule drop'", "")},
    {"TopicMissing", {"device", "add"}, 2, "", usage("--topic is required", "device add ")},
    {"UnknownEnvironment",
     {"device", "add", "--topic", "dev.corvane.Corvane", "--environment", "staging"},
     2,
     "",
     usage("--environment must be development or production, not 'staging'", "device add ")},
    {"WaitNotANumber",
     {"pushes", "--wait", "soon"},
     2,
     "",
     usage("--wait must be a whole number, not 'soon'", "pushes ")},
    {"WaitTooLong",
     {"pushes", "--wait", "61"},
     2,
     "",
     usage("--wait must be at most 60 seconds", "pushes ")},
    {"UnknownFlag",
     {"pushes", "--since", "0"},
     2,
     "",
     usage("unknown option '--since'", "pushes ")},
    {"TokenMissing", {"device", "remove"}, 2, "", usage("no TOKEN", "device remove ")},
    {"OperandTooMany", {"reset", "now"}, 2, "", usage("unexpected 'now'", "reset ")},
    {"RuleFileMissing",
     {"rule", "add", "@{dir}/none.json"},
     2,
     "",
     "corvane-push: cannot read {dir}/none.json\n"},
    {"TokenFileMissing",
     {"rule", "list", "--api-token-file", "{dir}/none"},
     2,
     "",
     "corvane-push: --api-token-file: cannot read {dir}/none\n",
     "",
     std::nullopt,
     false},
};

// One pushd, its testing API behind a bearer token, that every step of a table talks to.
class ApiVerbsTest : public ::testing::Test {
  protected:
    // The files are written before pushd starts because its arguments name the token file, and
    // values_ is filled after the wait because it asks pushd for its port.
    void SetUp() override {
        folder_ = freshDirectory(::testing::UnitTest::GetInstance()->current_test_info()->name());
        const auto write = [&](const char* name, const std::string& text) {
            // The temporary stream is closed at the end of the statement, so the text is on file
            // before a process opens it.
            std::ofstream(folder_ / name, std::ios::binary) << text;
        };
        write("api-token", "a-token-for-the-tests\n");
        write("wrong-token", "another-token\n");
        write("alert.json", R"({"aps":{"alert":"Hi"}})");
        write("rule.json", kOtherRule);
        auto arguments = PushdProcess::standardArguments(folder_ / "pushd");
        arguments.insert(arguments.end(), {"--api-token-file", (folder_ / "api-token").string()});
        pushd_ = std::make_unique<PushdProcess>(arguments);
        ASSERT_TRUE(pushd_->waitUntilListening()) << pushd_->output();
        // The keys carry their braces, as replaced looks for the whole placeholder. {closed} is
        // for the step that expects cannotConnect.
        values_ = {{"{service}", "https://localhost:" + std::to_string(pushd_->providerPort())},
                   {"{pki}", testPkiDir().string()},
                   {"{dir}", folder_.string()},
                   {"{closed}", std::to_string(closed_.port())}};
    }

    void TearDown() override {
        if (pushd_) {
            // Checks after each test that pushd ends with status 0 on SIGTERM, and shows its
            // output if it does not.
            EXPECT_EQ(pushd_->stop(SIGTERM), 0) << pushd_->output();
        }
    }

    // A failed expectation does not end the table. Later steps may then fail for want of a
    // capture, so the first failure is the one to read.
    void runAll(const std::vector<Step>& steps) {
        for (const auto& step : steps) {
            SCOPED_TRACE(step.name);
            run(step);
        }
    }

    // The API address goes in through the environment, so a step with --api, such as
    // PushdNotReached, also shows that the flag wins over the variable.
    void run(const Step& step) {
        std::vector<std::string> arguments;
        for (const auto& argument : step.arguments) {
            arguments.push_back(replaced(argument, values_));
        }
        // A push (flags first) goes to the provider API, which takes no API token.
        if (step.withApiToken && !step.arguments.front().starts_with("--")) {
            // Appended after the operands, as in 'rule remove r2 --api-token-file FILE'. Steps
            // that name this flag themselves set withApiToken to false, or it would be there
            // twice.
            arguments.insert(arguments.end(),
                             {"--api-token-file", (folder_ / "api-token").string()});
        }
        // The API's address as a script would set it once for every call.
        std::vector<std::string> environment = {"CORVANE_PUSH_API=http://127.0.0.1:" +
                                                std::to_string(pushd_->apiPort())};
        std::unique_ptr<ChildProcess> process;
        if (step.input) {
            const auto inputFile = folder_ / "input";
            std::ofstream(inputFile, std::ios::binary) << *step.input;
            // With sh -c the first argument after the script is $0, here the program, and the rest
            // are "$@", whose quotes keep JSON and spaces in one piece. exec replaces the shell,
            // so the status seen is the program's.
            arguments.insert(arguments.begin(),
                             {"-c", "exec \"$0\" \"$@\" < \"$STEP_INPUT\"", apiVerbsExecutable()});
            environment.push_back("STEP_INPUT=" + inputFile.string());
            process = std::make_unique<ChildProcess>("/bin/sh", arguments, environment);
        } else {
            process = std::make_unique<ChildProcess>(apiVerbsExecutable(), arguments, environment);
        }
        const auto status = process->waitForExit(kProcessWait);
        ASSERT_TRUE(status) << "still running";
        const auto output = process->standardOutput();
        const auto error = process->standardError();
        EXPECT_EQ(*status, step.exitStatus) << "stdout: " << output << "\nstderr: " << error;
        // Placeholders are filled in before the pattern is compiled. A dot does not match a
        // newline in this grammar, so one \{.*\}\n stands for one line, and the two in ListDevices
        // for two lines in that order.
        EXPECT_TRUE(std::regex_match(output, std::regex(replaced(step.standardOutput, values_))))
            << output;
        EXPECT_TRUE(std::regex_match(error, std::regex(replaced(step.standardError, values_))))
            << error;
        if (!step.captures.empty() && output.ends_with('\n')) {
            // Drops the newline, so "r1\n" is stored as r1. Storing again under the same
            // placeholder replaces the value, which the typed-topic loop relies on.
            values_[step.captures] = output.substr(0, output.size() - 1);
        }
    }

    ClosedPort closed_;
    std::filesystem::path folder_;
    std::unique_ptr<PushdProcess> pushd_;
    std::map<std::string, std::string> values_;
};

TEST_F(ApiVerbsTest, ACiScriptDrivesPushd) {
    runAll(kScript);
}

// Every push type the provider API knows goes from the shell to a device registered for its
// typed topic; the app's own token is not one.
TEST_F(ApiVerbsTest, EveryPushTypeReachesATokenOfItsTypedTopic) {
    // Seven of the ten types have a topic with a suffix of their own; alert, background and mdm
    // use the app's plain topic.
    const struct {
        std::string pushType;
        std::string topic;
    } types[] = {
        {"alert", "dev.corvane.Corvane"},
        {"background", "dev.corvane.Corvane"},
        {"location", "dev.corvane.Corvane.location-query"},
        {"voip", "dev.corvane.Corvane.voip"},
        {"complication", "dev.corvane.Corvane.complication"},
        {"fileprovider", "dev.corvane.Corvane.pushkit.fileprovider"},
        {"mdm", "dev.corvane.Corvane"},
        {"liveactivity", "dev.corvane.Corvane.push-type.liveactivity"},
        {"pushtotalk", "dev.corvane.Corvane.voip-ptt"},
        {"widgets", "dev.corvane.Corvane.push-type.widgets"},
    };
    std::ofstream(folder_ / "background.json") << R"({"aps":{"content-available":1}})";
    run({"AppDevice",
         {"device", "add", "--topic", "dev.corvane.Corvane"},
         0,
         "[0-9a-f]{64}\n",
         "",
         "{appToken}"});
    for (const auto& [pushType, topic] : types) {
        SCOPED_TRACE(pushType);
        run({"TypedDevice",
             {"device", "add", "--topic", topic},
             0,
             "[0-9a-f]{64}\n",
             "",
             "{typedToken}"});
        auto send = sendTo("{typedToken}");
        if (pushType == "background") {
            send.back() = "{dir}/background.json";
        }
        // Put in front, where the first argument still starts with --, so run keeps treating this
        // as a push and adds no API token.
        send.insert(send.begin(), {"--push-type", pushType, "--topic", topic});
        run({"Send", send, 0, kApnsId + "\n", "", "{apnsId}"});
        // Without --wait an empty result still exits with 0, so it is the output pattern that
        // proves the push was recorded.
        run({"Recorded",
             {"pushes", "--apns-id", "{apnsId}", "--push-type", pushType, "--status", "200"},
             0,
             R"(\{.*"apnsId":"{apnsId}".*\}\n)"});
        // On the plain topic the app's token would be the right one, so a refusal is expected just
        // for the other seven types.
        if (topic != "dev.corvane.Corvane") {
            auto toAppToken = sendTo("{appToken}");
            toAppToken.insert(toAppToken.begin(), {"--push-type", pushType, "--topic", topic});
            run({"ToTheAppsToken", toAppToken, 1, "",
                 "corvane-push: 400 DeviceTokenNotForTopic apns-id " + kApnsId + "\n"});
        }
    }
}

// No row captures anything, so rows can be reordered or run alone.
TEST_F(ApiVerbsTest, BadUseExitsTwo) {
    runAll(kBadUse);
}

}  // namespace
}  // namespace corvane::test
