/*
 * Starts pushd as a child process and learns its ports from what it prints. The standard arguments
 * ask for port 0, so the real numbers are known only from the announcement lines. The constructor
 * notes from the arguments which listeners to expect, and waitUntilListening must succeed before
 * the port getters hold anything but 0.
 */
#include "PushdProcess.h"

#include <cstdlib>

#include "TestPki.h"

namespace corvane::test {

namespace {

// A variable that is set but empty counts as not set.
std::string chosenOrBuilt(const char* variable, const char* built) {
    const char* chosen = std::getenv(variable);
    return chosen != nullptr && *chosen != '\0' ? chosen : built;
}

}  // namespace

std::string pushdExecutable() {
    return chosenOrBuilt("CORVANE_PUSHD_EXECUTABLE", PUSHD_EXECUTABLE);
}

std::string relaydExecutable() {
    return chosenOrBuilt("CORVANE_RELAYD_EXECUTABLE", RELAYD_EXECUTABLE);
}

PushdProcess::PushdProcess(const std::vector<std::string>& arguments)
    : process_(pushdExecutable(), arguments) {
    // Stops one short of the end because an option in last place has no value to read.
    for (std::size_t index = 0; index + 1 < arguments.size(); ++index) {
        if (arguments[index] == "--api-listen") {
            apiOff_ = arguments[index + 1] == "off";
        }
        if (arguments[index] == "--production-listen") {
            productionWanted_ = true;
        }
    }
}

std::vector<std::string> PushdProcess::standardArguments(
    const std::optional<std::filesystem::path>& stateDir) {
    const auto pki = testPkiDir();
    std::vector<std::string> arguments = {
        "--cert",
        (pki / "localhost.pem").string(),
        "--key",
        (pki / "localhost.key").string(),
        "--trusted-key",
        "LOCALKEY01:CORVANETM1:" + (pki / "provider.pub.pem").string(),
        "--provider-listen",
        "127.0.0.1:0",
        "--device-listen",
        "127.0.0.1:0",
        "--api-listen",
        "127.0.0.1:0"};
    if (stateDir) {
        arguments.push_back("--state-dir");
        arguments.push_back(stateDir->string());
    }
    return arguments;
}

namespace {

// The port of the "pushd: <what> on 127.0.0.1:PORT" line, once the whole line is there.
std::optional<std::uint16_t> announcedPort(const std::string& output, const std::string& what) {
    // Starting at "pushd: " keeps a search for "provider API" from matching the "production
    // provider API" line.
    const auto prefix = "pushd: " + what + " on 127.0.0.1:";
    const auto start = output.find(prefix);
    if (start == std::string::npos) {
        return std::nullopt;
    }
    const auto digits = start + prefix.size();
    const auto end = output.find('\n', digits);
    // Without the newline the number may be cut short: "543" could be the start of "54321".
    if (end == std::string::npos || end == digits) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(std::stoi(output.substr(digits, end - digits)));
}

}  // namespace

bool PushdProcess::waitUntilListening(std::chrono::seconds timeout) {
    std::optional<std::uint16_t> provider;
    std::optional<std::uint16_t> device;
    std::optional<std::uint16_t> api;
    std::optional<std::uint16_t> production;
    // An API that is off, or a production listener not asked for, does not hold up the wait.
    const auto allAnnounced = [&] {
        return provider && device && (api || apiOff_) && (production || !productionWanted_);
    };
    process_.waitForError(
        [&](const std::string& output) {
            provider = announcedPort(output, "provider API");
            device = announcedPort(output, "device channel");
            api = announcedPort(output, "testing API");
            production = announcedPort(output, "production provider API");
            return allAnnounced();
        },
        timeout);
    // Tests the captured ports rather than the wait's result, as the dereferences below need them
    // present. On failure the port members stay unchanged.
    if (!allAnnounced()) {
        return false;
    }
    productionPort_ = production.value_or(0);
    providerPort_ = *provider;
    devicePort_ = *device;
    apiPort_ = api.value_or(0);
    return true;
}

bool PushdProcess::waitForOutput(const std::string& text, std::chrono::seconds timeout) {
    return process_.waitForError(
        [&](const std::string& output) { return output.find(text) != std::string::npos; }, timeout);
}

}  // namespace corvane::test
