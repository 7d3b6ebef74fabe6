// The page's messages (host/README.md) as the phone's events, and the reason for each message
// that is not one.
#include "phone/BrowserMessage.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace corvane {
namespace {

// A row for parseBrowserMessage. Whether event is set picks the branch that checks the result, so
// errorPart is not looked at in a row that has an event.
struct MessageCase {
    std::string text;
    std::optional<PhoneEvent> event;  // Or none, and then:
    std::string errorPart;            // words the error must hold
};

// The rows come in pairs around each rule. A setText id of 256 characters still reads and one of
// 257 does not. Keys may come in any order and unknown ones are ignored, so the tap with "extra"
// equals the plain tap. Values are not converted: "silent":0 is no false, and a banner id of -1 or
// "7" is no whole number. Broken JSON, JSON that is not an object, a missing or non-text type and
// an unknown type each have an error of their own.
TEST(BrowserMessageTest, EachMessageIsItsEventOrAClearError) {
    const std::vector<MessageCase> cases = {
        {R"({"type":"setText","id":"0.1.2","text":"Hello"})", TextTyped{"0.1.2", "Hello"}, ""},
        {R"({"type":"tap","id":"0.3"})", NodeTapped{"0.3"}, ""},
        {R"({"type":"alert","allow":true})", PermissionAnswered{true}, ""},
        {R"({"type":"alert","allow":false})", PermissionAnswered{false}, ""},
        {R"({"type":"home"})", HomePressed{}, ""},
        {R"({"type":"openApp"})", AppIconTapped{}, ""},
        {R"({"type":"tapBanner","id":7})", BannerTapped{7}, ""},
        {R"({"type":"settings","notificationsAllowed":false})", NotificationsSwitched{false}, ""},
        {R"({"type":"notificationCenter","shown":true})", NotificationCenterShown{true}, ""},
        {R"({"type":"openNotification","id":3})", NotificationOpened{3}, ""},
        {R"({"type":"clearNotifications"})", NotificationsCleared{}, ""},
        {R"({"type":"ringSwitch","silent":true})", RingSwitched{true}, ""},
        {R"({"id":"0.3","type":"tap","extra":[1,2]})", NodeTapped{"0.3"}, ""},

        {"", std::nullopt, "not JSON"},
        {R"({"type":"tap")", std::nullopt, "not JSON"},
        {R"(["tap"])", std::nullopt, "not a JSON object"},
        {R"("home")", std::nullopt, "not a JSON object"},
        {R"({})", std::nullopt, "no \"type\""},
        {R"({"type":3})", std::nullopt, "no \"type\""},
        {R"({"type":"shake"})", std::nullopt, "unknown message type \"shake\""},
        {R"({"type":"setText","id":"0.1"})", std::nullopt, "\"text\" as text"},
        {R"({"type":"setText","text":"Hi"})", std::nullopt, "\"id\" as text"},
        {R"({"type":"setText","id":")" + std::string(256, 'a') + R"(","text":"Hi"})",
         TextTyped{std::string(256, 'a'), "Hi"}, ""},
        {R"({"type":"setText","id":")" + std::string(257, 'a') + R"(","text":"Hi"})", std::nullopt,
         "longer than any node's"},
        {R"({"type":"tap","id":3})", std::nullopt, "\"tap\" message needs \"id\" as text"},
        {R"({"type":"alert","allow":"yes"})", std::nullopt, "\"allow\" as true or false"},
        {R"({"type":"alert"})", std::nullopt, "\"allow\" as true or false"},
        {R"({"type":"tapBanner"})", std::nullopt, "\"id\" as a whole number"},
        {R"({"type":"tapBanner","id":-1})", std::nullopt, "\"id\" as a whole number"},
        {R"({"type":"tapBanner","id":"7"})", std::nullopt, "\"id\" as a whole number"},
        {R"({"type":"notificationCenter"})", std::nullopt, "\"shown\" as true or false"},
        {R"({"type":"openNotification","id":"3"})", std::nullopt, "\"id\" as a whole number"},
        {R"({"type":"ringSwitch","silent":0})", std::nullopt, "\"silent\" as true or false"},
        {R"({"type":"settings","notificationsAllowed":1})", std::nullopt,
         "\"notificationsAllowed\" as true or false"},
    };
    for (const MessageCase& row : cases) {
        // All rows run in one test, so this text is what tells which row a failure belongs to.
        SCOPED_TRACE(row.text);
        const Expected<PhoneEvent> parsed = parseBrowserMessage(row.text);
        if (row.event) {
            // Must be an ASSERT, because the next line dereferences the result. It leaves the
            // whole test, so rows after a failing one do not run.
            ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
            EXPECT_EQ(*parsed, *row.event);
        } else {
            ASSERT_FALSE(parsed.has_value());
            // Looks for a part of the message, so the words around it may change. An empty
            // errorPart would be found in any error, so a row without an event needs words here.
            EXPECT_NE(parsed.error().message.find(row.errorPart), std::string::npos)
                << parsed.error().message;
        }
    }
}

}  // namespace
}  // namespace corvane
