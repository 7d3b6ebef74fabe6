// What a push's payload asks the phone's banner to show.
#include "phone/PushAlertFromPayload.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane {
namespace {

struct PayloadCase {
    std::string payload;
    PushAlert alert;
};

// A text is taken from a string alert or from an alert object's string members, and anything else
// leaves it empty: in the third row the body 5 is dropped while the title "T" stays. The last five
// rows offer no usable alert under aps and must give three empty texts without throwing.
TEST(PushAlertFromPayloadTest, TheAlertIsTextOrTitleSubtitleAndBody) {
    const std::vector<PayloadCase> cases = {
        {R"({"aps":{"alert":"Hello"}})", {"", "", "Hello"}},
        {R"({"aps":{"alert":{"title":"T","subtitle":"S","body":"B"}}})", {"T", "S", "B"}},
        {R"({"aps":{"alert":{"title":"T","body":5}},"extra":1})", {"T", "", ""}},
        {R"({"aps":{"content-available":1}})", {}},
        {R"({"aps":"alert"})", {}},
        {R"({"aps":{"alert":["Hello"]}})", {}},
        {R"({"alert":"Hello"})", {}},
        {R"([1,2])", {}},
    };
    for (const PayloadCase& row : cases) {
        SCOPED_TRACE(row.payload);
        const PushAlert alert = pushAlertFrom(nlohmann::json::parse(row.payload));
        // Comparing the texts one by one makes a failure name the text that differs.
        EXPECT_EQ(alert.title, row.alert.title);
        EXPECT_EQ(alert.subtitle, row.alert.subtitle);
        EXPECT_EQ(alert.body, row.alert.body);
    }
}

}  // namespace
}  // namespace corvane
