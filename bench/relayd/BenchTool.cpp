// Helpers for run.sh: prints a provider token, or registers a device on pushd's device
// channel and prints its token.

#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>
#include <string>

#include "DeviceChannelClient.h"
#include "providerapi/ProviderToken.h"

// The token alone goes to standard output and every message to standard error, so that a script
// can capture it. The exit code is 0 with a token printed, 1 when the work failed and 2 for a
// wrong command line.
int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    try {
        // A known command with the wrong number of arguments falls through to the usage text:
        // three must follow it, which makes five with the program's name.
        if (command == "token" && argc == 5) {
            const auto key = corvane::providerapi::SigningKey::fromPkcs8File(argv[2]);
            if (!key) {
                std::fprintf(stderr, "relayd-bench-tool: %s\n", key.error().message.c_str());
                return 1;
            }
            std::puts(
                corvane::providerapi::makeProviderToken(*key, argv[3], argv[4], std::time(nullptr))
                    .c_str());
            return 0;
        }
        if (command == "register" && argc == 5) {
            // stoi throws when the port does not start with a number; the handler below turns that
            // into exit code 1.
            corvane::test::DeviceChannelClient device(
                static_cast<std::uint16_t>(std::stoi(argv[2])), argv[3]);
            const std::string token = device.registerDevice("relayd-bench-device", argv[4]);
            if (token.empty()) {
                std::fprintf(stderr, "relayd-bench-tool: pushd issued no token\n");
                return 1;
            }
            std::puts(token.c_str());
            return 0;
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "relayd-bench-tool: %s\n", error.what());
        return 1;
    }
    std::fprintf(stderr,
                 "usage: relayd-bench-tool token KEYFILE KEYID TEAMID\n"
                 "       relayd-bench-tool register DEVICE_PORT CAFILE TOPIC\n");
    return 2;
}
