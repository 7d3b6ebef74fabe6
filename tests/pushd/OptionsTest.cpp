#include "pushd/Options.h"

#include <gtest/gtest.h>

#include <map>

namespace corvane::pushd {
namespace {

using Variables = std::map<std::string, std::string>;

// parseOptions' answer, spread out for the checks below.
struct Parsed {
    std::optional<Options> options;  // none on --help or an error
    bool helpRequested = false;
    // Empty on success and on --help, so a search for a flag name in it succeeds only when parsing
    // failed.
    std::string error;
};

// With no environment given the map is empty, so PUSHD_ variables set on the machine that runs the
// tests have no influence through this lookup. The arguments are views: the strings behind them
// must outlive the call.
Parsed parse(std::vector<std::string_view> arguments, const Variables& environment = {}) {
    // An absent variable gives nullopt, while one set to an empty string would give an empty
    // string, so the parser can tell the two apart.
    auto parsed = parseOptions(arguments, [&](const char* name) -> std::optional<std::string> {
        const auto found = environment.find(name);
        return found == environment.end() ? std::nullopt : std::optional(found->second);
    });
    // The result has two layers, and the outer one must be checked first: on an error there is no
    // inner optional to look at.
    if (!parsed) {
        return {.options = std::nullopt, .helpRequested = false, .error = parsed.error().message};
    }
    // Parsing succeeded but there are no options to run with, which is how --help is reported.
    if (!*parsed) {
        return {.options = std::nullopt, .helpRequested = true, .error = ""};
    }
    // One star opens the outer result, the second the optional inside. The options can be moved
    // out because parsed is local and not used again.
    return {.options = std::move(**parsed), .helpRequested = false, .error = ""};
}

// The certificate, its key and one trusted key, enough for parsing to succeed with an empty
// environment. Leaving out --cert or --trusted-key is an error, as BadArgumentsAreNamed checks.
const std::vector<std::string_view> kRequired = {"--cert", "c.pem",         "--key",
                                                 "k.pem",  "--trusted-key", "KID:TEAM:/keys/a.pem"};

// The first half parses only the required flags to pin the defaults, the second sets the others.
// Both spellings are mixed on purpose: "--name value" as two arguments and "--name=value" as one.
TEST(PushdOptions, DefaultsAndFlags) {
    const auto defaults = parse(kRequired);
    // An assertion rather than an expectation, since the lines below dereference the options. The
    // parser's message explains a failure.
    ASSERT_TRUE(defaults.options) << defaults.error;
    EXPECT_EQ(defaults.options->providerListen.text(), "127.0.0.1:2197");
    EXPECT_EQ(defaults.options->deviceListen.text(), "127.0.0.1:2198");
    EXPECT_FALSE(defaults.options->productionListen);
    EXPECT_FALSE(defaults.options->stateDirectory);
    EXPECT_FALSE(defaults.options->rulesFile);
    EXPECT_FALSE(defaults.options->seed);
    // Unlike the production listener, the API listener is on without being asked for, and its
    // default address is loopback, which is why no token file is required here.
    ASSERT_TRUE(defaults.options->apiListen);
    EXPECT_EQ(defaults.options->apiListen->text(), "127.0.0.1:2199");
    EXPECT_FALSE(defaults.options->apiTokenFile);
    EXPECT_EQ(defaults.options->maxRecords, 10'000U);
    EXPECT_EQ(defaults.options->maxTopicsPerConnection, 100U);
    EXPECT_EQ(defaults.options->maxDevicesPerAddress, 256U);
    ASSERT_EQ(defaults.options->trustedKeys.size(), 1U);
    EXPECT_EQ(defaults.options->trustedKeys[0].keyId, "KID");
    EXPECT_EQ(defaults.options->trustedKeys[0].teamId, "TEAM");
    EXPECT_EQ(defaults.options->trustedKeys[0].publicKeyFile, "/keys/a.pem");

    auto arguments = kRequired;
    arguments.insert(arguments.end(), {"--provider-listen=[::1]:0",
                                       "--device-listen",
                                       "0.0.0.0:9",
                                       "--trusted-key",
                                       "K2:T2:b.pem",
                                       "--state-dir",
                                       "/var/pushd",
                                       "--max-topics-per-connection",
                                       "7",
                                       "--max-devices-per-address=1000000",
                                       "--rules",
                                       "/tests/rules.json",
                                       "--seed",
                                       "18446744073709551615",
                                       "--api-listen",
                                       "0.0.0.0:0",
                                       "--api-token-file",
                                       "/etc/pushd/api-token",
                                       "--max-records",
                                       "50"});
    const auto given = parse(arguments);
    ASSERT_TRUE(given.options) << given.error;
    EXPECT_EQ(given.options->providerListen.text(), "[::1]:0");
    EXPECT_EQ(given.options->deviceListen.text(), "0.0.0.0:9");
    // A repeated --trusted-key adds to the list instead of replacing it: KID from kRequired plus
    // K2 makes two.
    EXPECT_EQ(given.options->trustedKeys.size(), 2U);
    EXPECT_EQ(given.options->stateDirectory, "/var/pushd");
    EXPECT_EQ(given.options->maxTopicsPerConnection, 7U);
    EXPECT_EQ(given.options->maxDevicesPerAddress, 1'000'000U);
    EXPECT_EQ(given.options->rulesFile, "/tests/rules.json");
    EXPECT_EQ(given.options->seed, 18446744073709551615U);
    EXPECT_EQ(given.options->apiListen->text(), "0.0.0.0:0");
    EXPECT_EQ(given.options->apiTokenFile, "/etc/pushd/api-token");
    EXPECT_EQ(given.options->maxRecords, 50U);

    // The word "off" stands in place of an address and leaves apiListen empty. It has no
    // counterpart: "on" is refused as a bad address.
    auto off = kRequired;
    off.insert(off.end(), {"--api-listen", "off"});
    EXPECT_FALSE(parse(off).options->apiListen);
}

// Times are compared in milliseconds whatever unit they were written in, so the unit conversion is
// tested along with the defaults.
TEST(PushdOptions, ConnectionLimitsHaveDefaultsAndTakeTimesWithUnits) {
    using std::chrono::milliseconds;
    const auto defaults = parse(kRequired);
    ASSERT_TRUE(defaults.options) << defaults.error;
    const auto& standard = defaults.options->limits;
    EXPECT_EQ(standard.providerAuthentication, milliseconds(10'000));
    EXPECT_EQ(standard.providerIdle, milliseconds(120'000));
    EXPECT_EQ(standard.deviceRegistration, milliseconds(10'000));
    EXPECT_EQ(standard.providerConnections, 256U);
    EXPECT_EQ(standard.providerConnectionsPerAddress, 128U);
    EXPECT_EQ(standard.deviceConnections, 640U);
    EXPECT_EQ(standard.deviceConnectionsPerAddress, 512U);

    auto arguments = kRequired;
    arguments.insert(arguments.end(),
                     {"--provider-auth-timeout", "500ms", "--provider-idle-timeout=2m",
                      "--device-register-timeout", "3", "--provider-max-connections", "7",
                      "--device-max-connections-per-address", "2"});
    // These two limits come from variables while the flags above set others, so one Limits value
    // is filled from both sources. The variable is the flag in capitals with underscores:
    // --device-max-connections becomes PUSHD_DEVICE_MAX_CONNECTIONS.
    const auto given = parse(arguments, {{"PUSHD_DEVICE_MAX_CONNECTIONS", "9"},
                                         {"PUSHD_PROVIDER_MAX_CONNECTIONS_PER_ADDRESS", "4"}});
    ASSERT_TRUE(given.options) << given.error;
    const auto& limits = given.options->limits;
    EXPECT_EQ(limits.providerAuthentication, milliseconds(500));
    // "2m" is 2 * 60 * 1000 = 120000 milliseconds.
    EXPECT_EQ(limits.providerIdle, milliseconds(120'000));
    // A number without a unit counts as seconds, so "3" becomes 3000 milliseconds.
    EXPECT_EQ(limits.deviceRegistration, milliseconds(3'000));
    EXPECT_EQ(limits.providerConnections, 7U);
    EXPECT_EQ(limits.providerConnectionsPerAddress, 4U);
    EXPECT_EQ(limits.deviceConnections, 9U);
    EXPECT_EQ(limits.deviceConnectionsPerAddress, 2U);
}

TEST(PushdOptions, EnvironmentFillsWhatFlagsLeaveOut) {
    // PUSHD_TRUSTED_KEYS holds the whole list, separated by commas, where the flag takes one entry
    // and is repeated. The certificate and key are here too, so parsing succeeds with no flags at
    // all.
    const Variables environment = {{"PUSHD_CERT", "env.pem"},
                                   {"PUSHD_KEY", "env.key"},
                                   {"PUSHD_TRUSTED_KEYS", "A:T:a.pem,B:T:b.pem"},
                                   {"PUSHD_PROVIDER_LISTEN", "127.0.0.1:7000"},
                                   {"PUSHD_PRODUCTION_LISTEN", "127.0.0.1:7001"},
                                   {"PUSHD_STATE_DIR", "/state"},
                                   {"PUSHD_MAX_DEVICES_PER_ADDRESS", "12"},
                                   {"PUSHD_RULES", "/env/rules.json"},
                                   {"PUSHD_SEED", "0"}};
    const auto fromEnvironment = parse({}, environment);
    ASSERT_TRUE(fromEnvironment.options) << fromEnvironment.error;
    EXPECT_EQ(fromEnvironment.options->certificateChainFile, "env.pem");
    EXPECT_EQ(fromEnvironment.options->trustedKeys.size(), 2U);
    EXPECT_EQ(fromEnvironment.options->providerListen.port, 7000);
    ASSERT_TRUE(fromEnvironment.options->productionListen);
    EXPECT_EQ(fromEnvironment.options->productionListen->port, 7001);
    EXPECT_EQ(fromEnvironment.options->stateDirectory, "/state");
    EXPECT_EQ(fromEnvironment.options->maxDevicesPerAddress, 12U);
    EXPECT_EQ(fromEnvironment.options->rulesFile, "/env/rules.json");
    // Zero is a seed like any other: an empty optional would not compare equal to it, so this also
    // shows that "0" is not taken for "no seed".
    EXPECT_EQ(fromEnvironment.options->seed, 0U);

    // Precedence is decided option by option: the certificate and the provider address come from
    // flags, while the private key still comes from the variable.
    const auto flagsWin = parse(
        {"--cert", "flag.pem", "--trusted-key", "C:T:c.pem", "--provider-listen", "127.0.0.1:8000"},
        environment);
    ASSERT_TRUE(flagsWin.options) << flagsWin.error;
    EXPECT_EQ(flagsWin.options->certificateChainFile, "flag.pem");
    EXPECT_EQ(flagsWin.options->privateKeyFile, "env.key");
    // For trusted keys the flag replaces the variable's list as a whole. Merging them would give
    // three entries, A, B and C, instead of C alone.
    ASSERT_EQ(flagsWin.options->trustedKeys.size(), 1U);
    EXPECT_EQ(flagsWin.options->trustedKeys[0].keyId, "C");
    EXPECT_EQ(flagsWin.options->providerListen.port, 8000);
}

TEST(PushdOptions, TrustedKeysMayBeLimitedToAnEnvironmentAndTopics) {
    // Each row gives an entry, the path expected from it and the limits expected from it. Empty
    // braces mean no environment and no topics, as for an entry without suffixes. When both
    // suffixes appear, env comes before topics; the reverse order is refused in
    // BadArgumentsAreNamed.
    const struct {
        std::string text;
        std::filesystem::path file;
        KeyScope scope;
    } cases[] = {
        {"K:T:/keys/a.pem", "/keys/a.pem", {}},
        {"K:T:/keys/a.pem:env=production", "/keys/a.pem", {Environment::production, {}}},
        {"K:T:a.pem:env=development", "a.pem", {Environment::development, {}}},
        {"K:T:a.pem:topics=a.b", "a.pem", {std::nullopt, {"a.b"}}},
        {"K:T:a.pem:env=production:topics=a.b,c-d.e_f",
         "a.pem",
         {Environment::production, {"a.b", "c-d.e_f"}}},
        // The suffixes are read from the end: a path may hold colons.
        {"K:T:/keys/c:d.pem:env=production", "/keys/c:d.pem", {Environment::production, {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = parse({"--cert", "c.pem", "--key", "k.pem", "--trusted-key", c.text});
        ASSERT_TRUE(parsed.options) << parsed.error;
        ASSERT_EQ(parsed.options->trustedKeys.size(), 1U);
        const auto& entry = parsed.options->trustedKeys[0];
        EXPECT_EQ(entry.keyId, "K");
        EXPECT_EQ(entry.teamId, "T");
        EXPECT_EQ(entry.publicKeyFile, c.file);
        // The whole scope is compared, so a limit that was not asked for fails the row as much as
        // a missing one.
        EXPECT_EQ(entry.scope, c.scope);
    }

    // In the variable's comma-separated list a piece with no colon is one more topic.
    const auto listed =
        parse({"--cert", "c.pem", "--key", "k.pem"},
              {{"PUSHD_TRUSTED_KEYS", "A:T:a.pem:topics=a.b,c.d,B:T:b.pem:env=production"}});
    ASSERT_TRUE(listed.options) << listed.error;
    ASSERT_EQ(listed.options->trustedKeys.size(), 2U);
    // Splitting at commas gives "A:T:a.pem:topics=a.b", "c.d" and "B:T:b.pem:env=production". The
    // middle piece has no colon, so it joins A's topics, and two entries remain instead of three.
    EXPECT_EQ(listed.options->trustedKeys[0].scope, (KeyScope{std::nullopt, {"a.b", "c.d"}}));
    EXPECT_EQ(listed.options->trustedKeys[1].keyId, "B");
    EXPECT_EQ(listed.options->trustedKeys[1].scope, (KeyScope{Environment::production, {}}));
}

TEST(PushdOptions, BadArgumentsAreNamed) {
    // Rows are chosen near what is accepted: 99999 is above the highest port, 65535; "::1:80"
    // lacks the brackets an IPv6 address needs; "a.b,,c.d" has an empty topic;
    // 18446744073709551616 is 2^64, one more than the largest seed. The text in mentioned need
    // only occur somewhere in the error.
    const struct {
        std::vector<std::string_view> extra;
        std::string mentioned;
    } cases[] = {
        {{"--verbose"}, "--verbose"},
        {{"--state-dir"}, "--state-dir"},
        {{"--provider-listen", "localhost:80"}, "--provider-listen"},
        {{"--production-listen", "127.0.0.1"}, "--production-listen"},
        {{"--device-listen", "127.0.0.1:99999"}, "--device-listen"},
        {{"--device-listen", "::1:80"}, "--device-listen"},
        {{"--trusted-key", "KID:key.pem"}, "--trusted-key"},
        {{"--trusted-key", "KID:TEAM:key.pem:env=staging"}, "--trusted-key"},
        {{"--trusted-key", "KID:TEAM:key.pem:topics="}, "--trusted-key"},
        {{"--trusted-key", "KID:TEAM:key.pem:topics=a.b,,c.d"}, "--trusted-key"},
        {{"--trusted-key", "KID:TEAM:key.pem:topics=a.b:env=production"}, "--trusted-key"},
        {{"--trusted-key", "KID:TEAM:env=production"}, "--trusted-key"},
        {{"--provider-auth-timeout", "0"}, "--provider-auth-timeout"},
        {{"--provider-idle-timeout", "10h"}, "--provider-idle-timeout"},
        {{"--device-register-timeout", "-1s"}, "--device-register-timeout"},
        {{"--device-register-timeout", "99999999999999999999ms"}, "--device-register-timeout"},
        {{"--provider-idle-timeout", "ms"}, "--provider-idle-timeout"},
        {{"--provider-max-connections", "0"}, "--provider-max-connections"},
        {{"--device-max-connections-per-address", "12x"}, "--device-max-connections-per-address"},
        {{"--max-topics-per-connection", "0"}, "--max-topics-per-connection"},
        {{"--max-topics-per-connection", "-3"}, "--max-topics-per-connection"},
        {{"--max-devices-per-address", "1000001"}, "--max-devices-per-address"},
        {{"--max-devices-per-address", "12k"}, "--max-devices-per-address"},
        {{"--rules"}, "--rules"},
        {{"--seed", "-1"}, "--seed (PUSHD_SEED) must be a whole number"},
        {{"--seed", "18446744073709551616"}, "--seed"},
        {{"--seed", "7x"}, "--seed"},
        {{"--seed", ""}, "--seed"},
        {{"--api-listen", "on"}, "--api-listen"},
        {{"--max-records", "0"}, "--max-records"},
        // Beyond loopback the testing API would let anyone read every push.
        {{"--api-listen", "0.0.0.0:2199"}, "--api-token-file"},
        {{"--api-listen", "[::]:2199"}, "--api-token-file"},
    };
    for (const auto& c : cases) {
        // The extra arguments follow a complete set, so nothing else is missing and the error can
        // only be about them.
        auto arguments = kRequired;
        arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
        const auto parsed = parse(arguments);
        EXPECT_FALSE(parsed.options) << c.mentioned;
        // This check also rules out a --help answer, which has no options either but leaves the
        // error empty.
        EXPECT_NE(parsed.error.find(c.mentioned), std::string::npos) << parsed.error;
    }
    // These lists are written out in full because a required flag has to be absent, which
    // appending to kRequired can't do.
    EXPECT_NE(parse({"--key", "k.pem", "--trusted-key", "A:B:c"}).error.find("--cert"),
              std::string::npos);
    EXPECT_NE(parse({"--cert", "c", "--key", "k"}).error.find("--trusted-key"), std::string::npos);
    // Help is answered although --key and --trusted-key are missing, so it has to be recognised
    // before the required flags are checked.
    EXPECT_TRUE(parse({"--cert", "c", "--help"}).helpRequested);
}

}  // namespace
}  // namespace corvane::pushd
