#include "relayd/AccessLog.h"

#include <gtest/gtest.h>

namespace corvane::relayd {
namespace {

using namespace std::chrono_literals;

// What the client and the push service choose stays within its own field of one line.
TEST(AccessLog, OutsideTextStaysOneEscapedFieldOfOneLine) {
    const auto line = AccessLog::format("PO\x1bST", "/push/send\r\nrelayd: GET / 200 x?q=secret",
                                        400, "id with\nline", 1500us,
                                        "detail\n\x9b"
                                        "2J");
    EXPECT_EQ(line,
              "relayd: PO\\x1bST /push/send\\x0d\\x0arelayd:\\x20GET\\x20/\\x20200\\x20x 400 "
              "apns-id=id\\x20with\\x0aline 1.5ms (detail\\x0a\\x9b2J)");
}

}  // namespace
}  // namespace corvane::relayd
