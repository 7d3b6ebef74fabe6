#include "cli/Flags.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::cli {
namespace {

Expected<void> notEmpty(std::string_view value) {
    if (value.empty()) {
        return Unexpected{Error{"--name wants a value"}};
    }
    return {};
}

constexpr Flag kFlags[] = {
    {"--port", "TEST_PORT", "N", "the port"},
    {"--name", "TEST_NAME", "TEXT", "a name", Takes::value, notEmpty},
    {"--verbose", "", "", "say more", Takes::nothing},
    {"--help", "", "", "show this text", Takes::helpText},
};

using Variables = std::map<std::string, std::string, std::less<>>;

Expected<Arguments, ParseError> parseWith(const std::vector<std::string_view>& arguments,
                                          const Variables& variables = {}, ParseRules rules = {}) {
    return parse(
        kFlags, arguments,
        [&](std::string_view name) -> std::optional<std::string> {
            const auto found = variables.find(name);
            return found == variables.end() ? std::nullopt
                                            : std::optional<std::string>(found->second);
        },
        rules);
}

struct ValueCase {
    const char* what;
    std::vector<std::string_view> arguments;
    Variables variables;
    std::optional<std::string> port;  // what value("--port") answers
};

TEST(CliParse, TakesValuesFromTheCommandLineOverTheEnvironment) {
    const ValueCase cases[] = {
        {"nothing given", {}, {}, std::nullopt},
        {"separate value", {"--port", "80"}, {}, "80"},
        {"joined value", {"--port=80"}, {}, "80"},
        {"empty joined value", {"--port="}, {}, ""},
        {"value that looks like a flag", {"--port", "--verbose"}, {}, "--verbose"},
        {"value with an equals sign", {"--port=a=b"}, {}, "a=b"},
        {"the last one wins", {"--port", "1", "--port=2"}, {}, "2"},
        {"environment alone", {}, {{"TEST_PORT", "7"}}, "7"},
        {"empty environment value", {}, {{"TEST_PORT", ""}}, ""},
        {"flag over environment", {"--port", "8"}, {{"TEST_PORT", "7"}}, "8"},
    };
    for (const auto& c : cases) {
        const auto parsed = parseWith(c.arguments, c.variables);
        ASSERT_TRUE(parsed) << c.what;
        EXPECT_FALSE(parsed->helpRequested) << c.what;
        EXPECT_EQ(parsed->value("--port"), c.port) << c.what;
    }
}

TEST(CliParse, KeepsEveryValueInOrderWithItsSource) {
    const auto parsed = parseWith({"--verbose", "--port", "1", "--port", "2"},
                                  {{"TEST_PORT", "0"}, {"TEST_NAME", "n"}});
    ASSERT_TRUE(parsed);
    ASSERT_EQ(parsed->values.size(), 5U);
    // The environment's first, in the table's order; then the command line's.
    const std::vector<std::pair<std::string_view, bool>> expected = {{"--port", true},
                                                                     {"--name", true},
                                                                     {"--verbose", false},
                                                                     {"--port", false},
                                                                     {"--port", false}};
    for (std::size_t index = 0; index < expected.size(); ++index) {
        EXPECT_EQ(parsed->values[index].flag->name, expected[index].first) << index;
        EXPECT_EQ(parsed->values[index].fromEnvironment, expected[index].second) << index;
    }
    EXPECT_EQ(parsed->commandLineValues("--port"), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(parsed->environmentValue("--port"), "0");
    EXPECT_EQ(parsed->environmentValue("--verbose"), std::nullopt);
    EXPECT_TRUE(parsed->isSet("--verbose"));
    EXPECT_FALSE(parsed->isSet("--port"));
}

struct HelpCase {
    std::vector<std::string_view> arguments;
    bool help;
};

TEST(CliParse, StopsAtHelp) {
    const HelpCase cases[] = {
        {{"--help"}, true},
        {{"-h"}, true},
        {{"--port", "1", "--help", "--unknown"}, true},
        {{"--port", "--help"}, false},  // the value of --port
    };
    for (const auto& c : cases) {
        const auto parsed = parseWith(c.arguments);
        ASSERT_TRUE(parsed) << c.arguments.front();
        EXPECT_EQ(parsed->helpRequested, c.help) << c.arguments.size();
    }
}

struct ErrorCase {
    const char* what;
    std::vector<std::string_view> arguments;
    Variables variables;
    ParseRules rules;
    ParseError::Kind kind;
    std::string argument;
    std::string_view flag;  // "" when none
    std::string reason;
    bool fromEnvironment;
};

TEST(CliParse, NamesWhatItCannotUse) {
    using Kind = ParseError::Kind;
    const ErrorCase cases[] = {
        {"unknown flag", {"--colour"}, {}, {}, Kind::unknownFlag, "--colour", "", "", false},
        {"unknown flag with a value",
         {"--colour=red"},
         {},
         {},
         Kind::unknownFlag,
         "--colour=red",
         "",
         "",
         false},
        {"a word without positionals", {"file"}, {}, {}, Kind::unknownFlag, "file", "", "", false},
        {"a single dash without positionals", {"-"}, {}, {}, Kind::unknownFlag, "-", "", "", false},
        {"a switch with a value",
         {"--verbose=1"},
         {},
         {},
         Kind::unknownFlag,
         "--verbose=1",
         "",
         "",
         false},
        {"help with a value", {"--help=1"}, {}, {}, Kind::unknownFlag, "--help=1", "", "", false},
        {"unknown before help",
         {"--colour", "--help"},
         {},
         {},
         Kind::unknownFlag,
         "--colour",
         "",
         "",
         false},
        {"value missing at the end",
         {"--port"},
         {},
         {},
         Kind::missingValue,
         "--port",
         "--port",
         "",
         false},
        {"checked value",
         {"--name="},
         {},
         {},
         Kind::badValue,
         "--name=",
         "--name",
         "--name wants a value",
         false},
        {"checked value at the end, taken as empty",
         {"--name"},
         {},
         {.emptyValueAtEnd = true},
         Kind::badValue,
         "--name",
         "--name",
         "--name wants a value",
         false},
        {"checked environment value, before help",
         {"--help"},
         {{"TEST_NAME", ""}},
         {},
         Kind::badValue,
         "TEST_NAME",
         "--name",
         "--name wants a value",
         true},
    };
    for (const auto& c : cases) {
        const auto parsed = parseWith(c.arguments, c.variables, c.rules);
        ASSERT_FALSE(parsed) << c.what;
        const auto& error = parsed.error();
        EXPECT_EQ(error.kind, c.kind) << c.what;
        EXPECT_EQ(error.argument, c.argument) << c.what;
        EXPECT_EQ(error.flag ? error.flag->name : std::string_view(), c.flag) << c.what;
        EXPECT_EQ(error.reason, c.reason) << c.what;
        EXPECT_EQ(error.fromEnvironment, c.fromEnvironment) << c.what;
    }
}

TEST(CliParse, KeepsPositionalsWhenAsked) {
    const auto parsed = parseWith({"a", "--port", "1", "-", "b", "--", "--verbose", "-h"}, {},
                                  {.positionals = true});
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->positionals, (std::vector<std::string>{"a", "-", "b", "--verbose", "-h"}));
    EXPECT_EQ(parsed->value("--port"), "1");
    EXPECT_FALSE(parsed->isSet("--verbose"));
    EXPECT_FALSE(parsed->helpRequested);
}

TEST(CliParse, TakesAnEmptyValueAtTheEndWhenAsked) {
    const auto parsed = parseWith({"--port"}, {}, {.emptyValueAtEnd = true});
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->value("--port"), "");
}

}  // namespace
}  // namespace corvane::cli
