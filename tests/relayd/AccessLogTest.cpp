/*
 * Checks the access log's two output styles, plain text and JSON, by formatting chosen input and
 * comparing the result. The tests call AccessLog's formatting functions directly, without a
 * server, and those for JSON pass in one fixed time so that the expected text is exact.
 */
#include "relayd/AccessLog.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace corvane::relayd {
namespace {

using namespace std::chrono_literals;

// What the client and the push service choose stays within its own field of one line.
TEST(AccessLog, OutsideTextStaysOneEscapedFieldOfOneLine) {
    // The path holds a forged second log line. Its CR, LF and spaces must come out as \x0d, \x0a
    // and \x20, so the forged words stay inside the path field, and everything from the ? on is
    // dropped.
    const auto line = AccessLog::format("PO\x1bST", "/push/send\r\nrelayd: GET / 200 x?q=secret",
                                        400, "id with\nline", 1500us,
                                        "detail\n\x9b"
                                        "2J");
    EXPECT_EQ(line,
              "relayd: PO\\x1bST /push/send\\x0d\\x0arelayd:\\x20GET\\x20/\\x20200\\x20x 400 "
              "apns-id=id\\x20with\\x0aline 1.5ms (detail\\x0a\\x9b2J)");
}

// 2024-05-01T12:34:56.789Z
const auto kTime = std::chrono::system_clock::time_point(1714566896789ms);

TEST(AccessLog, JsonLineCarriesTheSameFieldsOnOneLine) {
    const auto line = AccessLog::formatJson("POST", "/push/send?token=secret", 502, "", 3250us,
                                            "could not connect\n(\"refused\")", kTime);
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    // Comparing parsed objects ignores the order of keys, so this prefix check is what pins time
    // and method to the front of the line.
    EXPECT_EQ(line.rfind(R"({"time":"2024-05-01T12:34:56.789Z","method":)", 0), 0u) << line;
    const auto parsed = nlohmann::json::parse(line);
    const nlohmann::json expected{{"time", "2024-05-01T12:34:56.789Z"},
                                  {"method", "POST"},
                                  {"path", "/push/send"},
                                  {"status", 502},
                                  {"apns_id", nullptr},
                                  {"duration_ms", 3.25},
                                  {"note", "could not connect\n(\"refused\")"}};
    EXPECT_EQ(parsed, expected);
}

TEST(AccessLog, JsonLineBoundsOutsideTextAndReplacesBadBytes) {
    // The expected limits are 16 characters for the method and 64 for the path, counting its slash
    // (1 + 63). The byte ff is not valid UTF-8 and becomes U+FFFD, encoded as ef bf bd.
    const auto line = AccessLog::formatJson(std::string(100, 'M'), "/" + std::string(100, 'p'), 200,
                                            "id\xff", 1ms, "", kTime);
    const auto parsed = nlohmann::json::parse(line);
    EXPECT_EQ(parsed["method"], std::string(16, 'M'));
    EXPECT_EQ(parsed["path"], "/" + std::string(63, 'p'));
    EXPECT_EQ(parsed["apns_id"], "id\xef\xbf\xbd");
    EXPECT_TRUE(parsed["note"].is_null());
}

TEST(AccessLog, JsonMessageHasTimeLevelAndMessage) {
    const auto parsed =
        nlohmann::json::parse(AccessLog::formatMessageJson("info", "listening on x", kTime));
    EXPECT_EQ(parsed, (nlohmann::json{{"time", "2024-05-01T12:34:56.789Z"},
                                      {"level", "info"},
                                      {"message", "listening on x"}}));
}

}  // namespace
}  // namespace corvane::relayd
