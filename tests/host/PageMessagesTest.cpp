// The page's messages (host/README.md) read once: each as its alternative (the phone's event or
// the composer's request), and the reason for each text that is not one, with the answer its
// page waits for.
#include "phone/PageMessages.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace corvane {
namespace {

// A row either names the message the text must become, and the fields after it are not looked at,
// or has no message, and those fields describe the refusal.
struct MessageCase {
    std::string text;
    std::optional<PageMessage> message;  // Or none, and then:
    // Matched as a part of the reason, so the wording around it may change. A new refusing row
    // must fill it in, because an empty part is found in any reason.
    std::string errorPart;               // words the reason must hold
    // Rows that leave this out demand that no answer is owed, which is what the phone's events
    // expect when they are refused. Refused "check" requests expect `checked`; refused "send" and
    // "sendFile" requests expect `sent`.
    PageAnswer answer = PageAnswer::none;
    // JSON null unless a row sets it. Null is also what a refused request must report when its own
    // id is not a number, as in the "check" row whose id is the text "1".
    nlohmann::json id{};  // of the request answered
};

// One table covers both outcomes, so a new message type needs a row that is accepted and rows for
// each field that can be missing or of the wrong kind.
TEST(PageMessagesTest, EachMessageIsItsAlternativeOrAClearReason) {
    // The accepted rows also fix what is tolerated: keys in another order and unknown extra keys
    // are ignored. The refused rows fix that kinds are not converted: 0 or "yes" is no boolean,
    // "7" is no number, and -1 is no whole number here. The two long ids sit on either side of the
    // length limit: 256 characters are accepted, 257 are refused.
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
        {R"({"type":"expandStack","threadId":"chat-7"})", StackExpanded{"chat-7"}, ""},
        {R"({"type":"foldStack","threadId":""})", StackFolded{""}, ""},
        {R"({"type":"clearStack","threadId":"chat-7"})", StackCleared{"chat-7"}, ""},
        {R"({"type":"sideButton"})", SideButtonPressed{}, ""},
        {R"({"type":"unlock"})", LockScreenSwiped{}, ""},
        {R"({"type":"lockScreenTouched"})", LockScreenTouched{}, ""},
        {R"({"type":"openLockScreenNotification","id":4})", LockScreenNotificationOpened{4}, ""},
        {R"({"type":"removeApp"})", AppRemoved{}, ""},
        {R"({"type":"installApp","extra":1})", AppInstalled{}, ""},
        {R"({"type":"focus","on":true})", FocusSwitched{true}, ""},
        {R"({"type":"controlCenter","shown":false})", ControlCenterShown{false}, ""},
        {R"({"type":"criticalAlerts","allowed":true})", CriticalAlertsSwitched{true}, ""},
        {R"({"id":"0.3","type":"tap","extra":[1,2]})", NodeTapped{"0.3"}, ""},
        {R"({"type":"check","id":7,"payload":"{}","pushType":"background","priority":5,)"
         R"("collapseId":"c"})",
         CheckMessage{
             .id = 7, .payload = "{}", .pushType = "background", .priority = 5, .collapseId = "c"},
         ""},
        // Headers of another kind are their defaults; an id that is not a number is null.
        {R"({"type":"check","id":"<b>","payload":"[]","pushType":1,"priority":"5",)"
         R"("collapseId":null})",
         CheckMessage{.payload = "[]"}, ""},
        {R"({"type":"send","id":3,"payload":"{}","pushType":"alert","priority":10,)"
         R"("collapseId":"score","expiration":"1766000000"})",
         SendMessage{.id = 3, .payload = "{}", .collapseId = "score", .expiration = "1766000000"},
         ""},
        {R"({"type":"send","payload":"{}","expiration":5})", SendMessage{.payload = "{}"}, ""},
        {R"({"type":"sendFile","id":6,"name":"a.apns","text":"{}"})",
         SendFileMessage{.id = 6, .name = "a.apns", .text = "{}"}, ""},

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
        {R"({"type":"expandStack"})", std::nullopt,
         "\"expandStack\" message needs \"threadId\" as text"},
        {R"({"type":"foldStack","threadId":null})", std::nullopt, "\"threadId\" as text"},
        {R"({"type":"clearStack","threadId":7})", std::nullopt, "\"threadId\" as text"},
        {R"({"type":"openLockScreenNotification"})", std::nullopt, "\"id\" as a whole number"},
        {R"({"type":"focus"})", std::nullopt, "\"on\" as true or false"},
        {R"({"type":"controlCenter","shown":"yes"})", std::nullopt, "\"shown\" as true or false"},
        {R"({"type":"criticalAlerts","allowed":null})", std::nullopt,
         "\"allowed\" as true or false"},
        {R"({"type":"settings","notificationsAllowed":1})", std::nullopt,
         "\"notificationsAllowed\" as true or false"},
        // The composer's requests are answered even when wrong: their page waits.
        {R"({"type":"check","id":1})", std::nullopt,
         "a \"check\" message needs \"payload\" as text", PageAnswer::checked, 1},
        {R"({"type":"check","id":"1","payload":{}})", std::nullopt,
         "a \"check\" message needs \"payload\" as text", PageAnswer::checked, nullptr},
        {R"({"type":"send","id":5})", std::nullopt, "a \"send\" message needs \"payload\" as text",
         PageAnswer::sent, 5},
        {R"({"type":"sendFile","id":11,"name":"a.json"})", std::nullopt,
         "a \"sendFile\" message needs \"name\" and \"text\" as text", PageAnswer::sent, 11},
        {R"({"type":"sendFile","id":12,"text":"{}"})", std::nullopt,
         "a \"sendFile\" message needs \"name\" and \"text\" as text", PageAnswer::sent, 12},
    };
    // The rows are independent, but a failed ASSERT leaves the whole test, so the rows after it
    // are not checked in that run.
    for (const MessageCase& row : cases) {
        // The rows have no names; the message text itself identifies the one that failed.
        SCOPED_TRACE(row.text);
        const auto parsed = parsePageMessage(row.text);
        if (row.message) {
            // Has to be an ASSERT, since the next line reads the value, which exists only if
            // parsing succeeded. On failure it prints the reason for the refusal.
            ASSERT_TRUE(parsed.has_value()) << parsed.error().reason;
            // Compares the whole message. An expectation that sets only some fields, such as
            // SendMessage{.payload = "{}"}, thereby demands that the others kept their defaults,
            // even where the text held a value of the wrong kind, like the numeric "expiration" in
            // that row.
            EXPECT_EQ(*parsed, *row.message);
        } else {
            // Stops here if the text was wrongly accepted, because the checks below read the
            // error, which exists only after a refusal.
            ASSERT_FALSE(parsed.has_value());
            EXPECT_NE(parsed.error().reason.find(row.errorPart), std::string::npos)
                << parsed.error().reason;
            // The answer and the id belong together: the first tells which reply the waiting page
            // is owed, the second which of its requests that reply is for. A "send" with id 5 and
            // no payload must give `sent` and 5.
            EXPECT_EQ(parsed.error().answer, row.answer);
            EXPECT_EQ(parsed.error().id, row.id);
        }
    }
}

}  // namespace
}  // namespace corvane
