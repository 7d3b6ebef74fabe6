#include "cli/HelpText.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane::cli {
namespace {

constexpr Flag kDescribedFlags[] = {
    {"--port", "TEST_PORT", "N", "the port", Takes::value, nullptr, "Where:"},
    {"--a-rather-long-flag", "TEST_LONG", "VALUE", "first line\nsecond line"},
    {"--below", "", "DIR", "\nstarts on the next line"},
    {"--help", "", "", "show this text", Takes::helpText, nullptr, "Else:"},
};

struct LayoutCase {
    const char* what;
    HelpLayout layout;
    std::string text;
};

TEST(CliHelpText, LaysOutTheTable) {
    using Placement = HelpLayout::Environment;
    const LayoutCase cases[] = {
        {"variables hidden",
         {.helpColumn = 16, .environment = Placement::hidden},
         "Where:\n"
         "  --port N      the port\n"
         "  --a-rather-long-flag VALUE first line\n"
         "                second line\n"
         "  --below DIR\n"
         "                starts on the next line\n"
         "\n"
         "Else:\n"
         "  --help        show this text\n"},
        {"variables after the help",
         {.helpColumn = 12, .environment = Placement::endOfHelp},
         "Where:\n"
         "  --port N  the port [TEST_PORT]\n"
         "  --a-rather-long-flag VALUE first line\n"
         "            second line [TEST_LONG]\n"
         "  --below DIR\n"
         "            starts on the next line\n"
         "\n"
         "Else:\n"
         "  --help    show this text\n"},
        {"variables on their own lines",
         {.helpColumn = 12, .environment = Placement::ownLine},
         "Where:\n"
         "  --port N  the port\n"
         "            [TEST_PORT]\n"
         "  --a-rather-long-flag VALUE first line\n"
         "            second line\n"
         "            [TEST_LONG]\n"
         "  --below DIR\n"
         "            starts on the next line\n"
         "\n"
         "Else:\n"
         "  --help    show this text\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describeFlags(kDescribedFlags, c.layout), c.text) << c.what;
    }
}

TEST(CliHelpText, LeavesAtLeastOneSpaceBeforeTheHelp) {
    constexpr Flag exact[] = {{"--ten-chars", "", "", "help"}};  // "  --ten-chars" is 13 wide
    EXPECT_EQ(describeFlags(exact, {.helpColumn = 13}), "  --ten-chars help\n");
    EXPECT_EQ(describeFlags(exact, {.helpColumn = 14}), "  --ten-chars help\n");
    EXPECT_EQ(describeFlags(exact, {.helpColumn = 15}), "  --ten-chars  help\n");
}

}  // namespace
}  // namespace corvane::cli
