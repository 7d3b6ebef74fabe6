/*
 * Feeds command lines and a map of environment variables to parseConfig and checks what becomes of
 * the store and the fail mode for limits. The tests go through parseWith, which puts a fixed set
 * of flags in front of the ones under test, and then take either the config or the error out of
 * the result. Accepted values are compared field by field, and refused ones must give a message
 * that starts with the flag's name. Nothing here connects to a Redis; an address is only parsed.
 */
#include <gtest/gtest.h>

#include <map>

#include "ConfigResults.h"
#include "relayd/Config.h"

namespace corvane::relayd {
namespace {

using testing::acceptedConfig;
using testing::configIn;
using testing::errorIn;

// These come first on every command line here, so that a refusal is about the flag under test and
// not about one that was left out.
const std::vector<std::string> kRequired = {"--cert",     "c.pem", "--key",    "c.key",
                                            "--key-file", "k.p8",  "--key-id", "KEYID01",
                                            "--team-id",  "TEAM01"};

ConfigResult parseWith(const std::vector<std::string>& extra,
                       const std::map<std::string, std::string>& environment = {}) {
    auto arguments = kRequired;
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    // A name that is not in the map gives nullopt, which is "not set" and differs from a variable
    // set to an empty string.
    return parseConfig(arguments, [&](const std::string& name) -> std::optional<std::string> {
        const auto found = environment.find(name);
        if (found == environment.end()) {
            return std::nullopt;
        }
        return found->second;
    });
}

TEST(LimitsSetting, MemoryAndFailingOpenAreTheDefaults) {
    const auto result = parseWith({});
    const auto* config = configIn(result);
    ASSERT_NE(config, nullptr);
    EXPECT_FALSE(config->limitsStore);
    EXPECT_EQ(config->limitsFail, LimitsFailMode::open);
}

TEST(LimitsSetting, StoresThatAreAccepted) {
    const struct {
        std::string value;
        LimitsStoreChoice expected;
        std::string text;  // as logged
    } cases[] = {
        {"memory", std::nullopt, ""},
        {"redis://127.0.0.1:6379", RedisAddress{"127.0.0.1", 6379, 0}, "redis://127.0.0.1:6379/0"},
        {"redis://localhost", RedisAddress{"localhost", 6379, 0}, "redis://localhost:6379/0"},
        {"redis://cache.internal:6380/15", RedisAddress{"cache.internal", 6380, 15},
         "redis://cache.internal:6380/15"},
        {"redis://[::1]:7000/2", RedisAddress{"::1", 7000, 2}, "redis://[::1]:7000/2"},
    };
    for (const auto& [value, expected, text] : cases) {
        const auto result = parseWith({"--limits-store", value});
        const auto* config = configIn(result);
        ASSERT_NE(config, nullptr) << value;
        EXPECT_EQ(config->limitsStore, expected) << value;
        if (config->limitsStore) {
            EXPECT_EQ(config->limitsStore->text(), text);
        }
    }
}

// Ports 0 and 65536 lie just outside the valid range of 1 to 65535. A slash must be followed by a
// database number, although leaving out both is accepted, and "Memory" shows that case matters.
TEST(LimitsSetting, StoresThatAreRefusedNameTheFlag) {
    for (const std::string value :
         {"", "redis", "Memory", "http://127.0.0.1:6379", "redis://", "redis://:6379",
          "redis://127.0.0.1:0", "redis://127.0.0.1:65536", "redis://127.0.0.1:port",
          "redis://127.0.0.1:6379/", "redis://127.0.0.1:6379/x", "redis://127.0.0.1:6379/1/2",
          "redis://[::1:6379", "redis://[::1]6379", "redis://host name:6379"}) {
        const auto result = parseWith({"--limits-store", value});
        const auto* error = errorIn(result);
        ASSERT_NE(error, nullptr) << value;
        EXPECT_TRUE(error->message.starts_with("--limits-store: ")) << error->message;
    }
}

TEST(LimitsSetting, APasswordInTheAddressIsRefusedWithoutRepeatingIt) {
    const auto result = parseWith({"--limits-store", "redis://:hunter2secret@127.0.0.1:6379"});
    const auto* error = errorIn(result);
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(error->message.starts_with("--limits-store: "));
    // A message that quoted the refused address would carry the password to wherever the message
    // is printed.
    EXPECT_EQ(error->message.find("hunter2secret"), std::string::npos) << error->message;
}

TEST(LimitsSetting, FailModes) {
    // Both spellings of the flag are covered, with a space and with an equals sign. In the fourth
    // row the flag says open and the variable says closed, and the flag wins. An empty value is
    // refused and does not fall back to the default.
    const struct {
        std::vector<std::string> arguments;
        std::map<std::string, std::string> environment;
        std::optional<LimitsFailMode> expected;  // none: refused
    } cases[] = {
        {{"--limits-fail", "open"}, {}, LimitsFailMode::open},
        {{"--limits-fail=closed"}, {}, LimitsFailMode::closed},
        {{}, {{"RELAYD_LIMITS_FAIL", "closed"}}, LimitsFailMode::closed},
        {{"--limits-fail", "open"}, {{"RELAYD_LIMITS_FAIL", "closed"}}, LimitsFailMode::open},
        {{"--limits-fail", "shut"}, {}, std::nullopt},
        {{"--limits-fail", ""}, {}, std::nullopt},
    };
    for (const auto& [arguments, environment, expected] : cases) {
        const auto result = parseWith(arguments, environment);
        if (expected) {
            const auto* config = configIn(result);
            ASSERT_NE(config, nullptr);
            EXPECT_EQ(config->limitsFail, *expected);
        } else {
            const auto* error = errorIn(result);
            ASSERT_NE(error, nullptr);
            EXPECT_TRUE(error->message.starts_with("--limits-fail: ")) << error->message;
        }
    }
}

TEST(LimitsSetting, TheStoreComesFromItsVariableUnlessTheFlagIsGiven) {
    const std::map<std::string, std::string> environment = {
        {"RELAYD_LIMITS_STORE", "redis://127.0.0.1:6400"}};
    const auto fromVariable = parseWith({}, environment);
    ASSERT_TRUE(configIn(fromVariable) != nullptr);
    EXPECT_EQ(acceptedConfig(fromVariable).limitsStore, (RedisAddress{"127.0.0.1", 6400, 0}));
    // An explicit "memory" has to override the variable even though it leaves limitsStore empty,
    // just as giving no flag at all would.
    const auto fromFlag = parseWith({"--limits-store", "memory"}, environment);
    ASSERT_TRUE(configIn(fromFlag) != nullptr);
    EXPECT_FALSE(acceptedConfig(fromFlag).limitsStore);
}

}  // namespace
}  // namespace corvane::relayd
