// What the phone presents of a push, from its payload as pushd delivers it: the rules of
// PushPresentation and updatePhone together, as one table.
#include "phone/PushPresentation.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "phone/UpdatePhone.h"

namespace corvane {
namespace {

// Where the phone is when the push arrives.
enum class Situation { background, silent, foreground, notificationsOff };
// Focus (Do Not Disturb) when the push arrives, and whether the app was granted critical alerts.
enum class Focus { off, on };
enum class CriticalAlerts { notGranted, granted };

constexpr std::int64_t kBadgeBefore = 4;

// What the user meets.
struct Presented {
    std::optional<PushAlert> banner;  // The banner's texts; none when no banner comes up.
    bool inNotificationCenter = false;
    bool tone = false;
    double toneVolume = 1.0;
    std::int64_t badge = kBadgeBefore;
    InterruptionLevel level = InterruptionLevel::active;
    bool brokeThroughFocus = false;
    std::string threadId;

    friend bool operator==(const Presented&, const Presented&) = default;
};

void PrintTo(const Presented& presented, std::ostream* out) {
    *out << "{banner: "
         << (presented.banner
                 ? "\"" + presented.banner->title + "\" / \"" + presented.banner->subtitle +
                       "\" / \"" + presented.banner->body + "\""
                 : std::string("none"))
         << ", in the Notification Center: " << presented.inNotificationCenter
         << ", tone: " << presented.tone << " at " << presented.toneVolume
         << ", badge: " << presented.badge << ", level: " << interruptionLevelName(presented.level)
         << ", broke through Focus: " << presented.brokeThroughFocus << ", thread: \""
         << presented.threadId << "\"}";
}

struct PresentationCase {
    std::string payload;
    Presented presented;
    Situation situation = Situation::background;
    Focus focus = Focus::off;
    CriticalAlerts critical = CriticalAlerts::notGranted;
    std::string pushType = "alert";
};

const Presented kNothing{};

Presented banner(std::string title, std::string subtitle, std::string body) {
    Presented presented;
    presented.banner = PushAlert{std::move(title), std::move(subtitle), std::move(body)};
    presented.inNotificationCenter = true;
    return presented;
}

Presented body(std::string text) {
    return banner("", "", std::move(text));
}

template <typename Change>
Presented with(Presented presented, Change change) {
    change(presented);
    return presented;
}

PhoneState stateIn(const PresentationCase& row) {
    PhoneState state;
    state.screen = row.situation == Situation::foreground ? PhoneScreen::app : PhoneScreen::home;
    state.notificationsAllowed = row.situation != Situation::notificationsOff;
    state.silent = row.situation == Situation::silent;
    state.focus = row.focus == Focus::on;
    // The app's request: what this app asks for, and critical alerts when they were granted.
    state.requestedOptions = {.alert = true,
                              .badge = true,
                              .sound = true,
                              .criticalAlert = row.critical == CriticalAlerts::granted};
    state.grantedOptions = state.requestedOptions;
    state.badge = kBadgeBefore;
    return state;
}

Presented presentedIn(const PhoneState& before, const PhoneState& after) {
    Presented presented;
    if (!after.banners.empty()) {
        presented.banner = after.banners.front().notification.alert;
    }
    if (!after.delivered.empty()) {
        presented.inNotificationCenter = true;
        presented.level = after.delivered.front().level;
        presented.brokeThroughFocus = after.delivered.front().brokeThroughFocus;
        presented.threadId = after.delivered.front().threadId;
    }
    presented.tone = after.tonesRequested > before.tonesRequested;
    presented.toneVolume = after.toneVolume;
    presented.badge = after.badge;
    return presented;
}

TEST(PushPresentationTest, EachPayloadPresentsWhatThePlatformWould) {
    const std::vector<PresentationCase> cases = {
        // The alert's forms.
        {R"({"aps":{"alert":"Hello"}})", body("Hello")},
        {R"({"aps":{"alert":{"title":"T","subtitle":"S","body":"B"}}})", banner("T", "S", "B")},
        {R"({"aps":{"alert":{"title":"Only a title"}}})", banner("Only a title", "", "")},
        {R"({"aps":{"alert":{"loc-key":"%@ sent you %@","loc-args":["Ann","a photo"]}}})",
         body("Ann sent you a photo")},
        {R"({"aps":{"alert":{"loc-key":"%2$@ before %1$@","loc-args":["one","two"]}}})",
         body("two before one")},
        {R"({"aps":{"alert":{"loc-key":"100%% sure, %@","loc-args":["Bo"]}}})",
         body("100% sure, Bo")},
        {R"({"aps":{"alert":{"loc-key":"%@, %@ and %3$@ 5%","loc-args":["one"]}}})",
         body("one, %@ and %3$@ 5%")},
        {R"({"aps":{"alert":{"loc-key":"No arguments: %@"}}})", body("No arguments: %@")},
        {R"({"aps":{"alert":{"title-loc-key":"From %@","title-loc-args":["Cy"],)"
         R"("subtitle-loc-key":"%1$@%1$@","subtitle-loc-args":["ha"],)"
         R"("body":"plain","loc-key":"localized"}}})",
         banner("From Cy", "haha", "localized")},
        // A member of the wrong kind is ignored, the rest presented.
        {R"({"aps":{"alert":{"title":5,"subtitle":["S"],"body":"B"}}})", body("B")},
        {R"({"aps":{"alert":{"loc-key":"%@/%@","loc-args":[1,"two"]}}})", body("%@/two")},
        {R"({"aps":{"alert":{"title":"T","loc-key":7,"body":"B"}}})", banner("T", "", "B")},
        {R"({"aps":{"alert":["Hello"],"badge":2}})", with(kNothing, [](auto& p) { p.badge = 2; })},
        // The badge.
        {R"({"aps":{"badge":9}})", with(kNothing, [](auto& p) { p.badge = 9; })},
        {R"({"aps":{"badge":0}})", with(kNothing, [](auto& p) { p.badge = 0; })},
        {R"({"aps":{"alert":"no badge"}})", body("no badge")},
        {R"({"aps":{"alert":"a text badge","badge":"3"}})", body("a text badge")},
        {R"({"aps":{"alert":"a negative badge","badge":-1}})", body("a negative badge")},
        // The sound.
        {R"({"aps":{"alert":"Ding","sound":"default"}})",
         with(body("Ding"), [](auto& p) { p.tone = true; })},
        {R"({"aps":{"alert":"Chime","sound":"chime.caf"}})",
         with(body("Chime"), [](auto& p) { p.tone = true; })},
        {R"({"aps":{"sound":"default"}})", with(kNothing, [](auto& p) { p.tone = true; })},
        {R"({"aps":{"alert":"Muted","sound":"default"}})", body("Muted"), Situation::silent},
        // The critical sound sounds through silent with the permission, else it is ordinary.
        {R"({"aps":{"alert":"Loud","sound":{"critical":1,"name":"default","volume":1.0}}})",
         with(body("Loud"), [](auto& p) { p.tone = true; }), Situation::silent, Focus::off,
         CriticalAlerts::granted},
        {R"({"aps":{"alert":"Loud","sound":{"critical":1,"name":"default","volume":1.0}}})",
         body("Loud"), Situation::silent},
        {R"({"aps":{"alert":"Loud","sound":{"critical":1,"name":"default"}}})",
         with(body("Loud"), [](auto& p) { p.tone = true; })},
        // Its volume is the tone's loudness: out of 0 to 1 it is clamped, not a number ignored.
        {R"({"aps":{"alert":"Soft","sound":{"critical":1,"name":"default","volume":0.25}}})",
         with(body("Soft"),
              [](auto& p) {
                  p.tone = true;
                  p.toneVolume = 0.25;
              }),
         Situation::silent, Focus::off, CriticalAlerts::granted},
        {R"({"aps":{"alert":"Soft","sound":{"critical":1,"name":"default","volume":0.25}}})",
         with(body("Soft"),
              [](auto& p) {
                  p.tone = true;
                  p.toneVolume = 0.25;
              })},
        {R"({"aps":{"alert":"Over","sound":{"critical":1,"name":"default","volume":1.5}}})",
         with(body("Over"), [](auto& p) { p.tone = true; }), Situation::background, Focus::off,
         CriticalAlerts::granted},
        {R"({"aps":{"alert":"Under","sound":{"critical":1,"name":"default","volume":-0.5}}})",
         with(body("Under"),
              [](auto& p) {
                  p.tone = true;
                  p.toneVolume = 0;
              }),
         Situation::background, Focus::off, CriticalAlerts::granted},
        {R"({"aps":{"alert":"Text","sound":{"critical":1,"name":"default","volume":"0.5"}}})",
         with(body("Text"), [](auto& p) { p.tone = true; }), Situation::background, Focus::off,
         CriticalAlerts::granted},
        {R"({"aps":{"alert":"Odd","sound":5}})", body("Odd")},
        // Thread and interruption level.
        {R"({"aps":{"alert":"In a thread","thread-id":"chat-7"}})",
         with(body("In a thread"), [](auto& p) { p.threadId = "chat-7"; })},
        {R"({"aps":{"alert":"Quiet","sound":"default","interruption-level":"passive"}})",
         with(kNothing,
              [](auto& p) {
                  p.inNotificationCenter = true;
                  p.level = InterruptionLevel::passive;
              })},
        {R"({"aps":{"alert":"Soon","interruption-level":"time-sensitive"}})",
         with(body("Soon"), [](auto& p) { p.level = InterruptionLevel::timeSensitive; })},
        {R"({"aps":{"alert":"Now","interruption-level":"critical"}})",
         with(body("Now"), [](auto& p) { p.level = InterruptionLevel::critical; }),
         Situation::background, Focus::off, CriticalAlerts::granted},
        {R"({"aps":{"alert":"Now","interruption-level":"critical"}})", body("Now")},
        {R"({"aps":{"alert":"Usual","interruption-level":"loud"}})", body("Usual")},
        // Focus: active pushes come quietly (the badge still changes), time-sensitive ones and
        // critical ones with the permission break through, passive ones are as ever.
        {R"({"aps":{"alert":"Hush","sound":"default","badge":2}})",
         with(kNothing,
              [](auto& p) {
                  p.inNotificationCenter = true;
                  p.badge = 2;
              }),
         Situation::background, Focus::on},
        {R"({"aps":{"sound":"default"}})", kNothing, Situation::background, Focus::on},
        {R"({"aps":{"alert":"Soon","sound":"default","interruption-level":"time-sensitive"}})",
         with(body("Soon"),
              [](auto& p) {
                  p.tone = true;
                  p.level = InterruptionLevel::timeSensitive;
                  p.brokeThroughFocus = true;
              }),
         Situation::background, Focus::on},
        {R"({"aps":{"alert":"Soon","sound":"default","interruption-level":"time-sensitive"}})",
         with(body("Soon"),
              [](auto& p) {
                  p.level = InterruptionLevel::timeSensitive;
                  p.brokeThroughFocus = true;
              }),
         Situation::silent, Focus::on},
        {R"({"aps":{"alert":"Fire","sound":{"critical":1,"name":"default"},)"
         R"("interruption-level":"critical"}})",
         with(kNothing, [](auto& p) { p.inNotificationCenter = true; }), Situation::silent,
         Focus::on},
        {R"({"aps":{"alert":"Fire","sound":{"critical":1,"name":"default"},)"
         R"("interruption-level":"critical"}})",
         with(body("Fire"),
              [](auto& p) {
                  p.tone = true;
                  p.level = InterruptionLevel::critical;
                  p.brokeThroughFocus = true;
              }),
         Situation::silent, Focus::on, CriticalAlerts::granted},
        {R"({"aps":{"alert":"Alarm","sound":{"critical":1,"name":"default"}}})",
         with(body("Alarm"),
              [](auto& p) {
                  p.tone = true;
                  p.brokeThroughFocus = true;
              }),
         Situation::background, Focus::on, CriticalAlerts::granted},
        {R"({"aps":{"alert":"Quiet","interruption-level":"passive"}})",
         with(kNothing,
              [](auto& p) {
                  p.inNotificationCenter = true;
                  p.level = InterruptionLevel::passive;
              }),
         Situation::background, Focus::on},
        // Nothing to present.
        {R"({"aps":{"content-available":1}})", kNothing},
        {R"({"aps":{"alert":"Hello","content-available":1}})", kNothing, Situation::background,
         Focus::off, CriticalAlerts::notGranted, "background"},
        {R"({"aps":{},"custom":{"alert":"not the platform's"}})", kNothing},
        {R"({"aps":{"alert":{}}})", kNothing},
        {R"({"aps":"alert"})", kNothing},
        // Where the phone is decides too.
        {R"({"aps":{"alert":"Hi","badge":1,"sound":"default"}})", kNothing, Situation::foreground},
        {R"({"aps":{"alert":"Hi","badge":1,"sound":"default"}})", kNothing,
         Situation::notificationsOff},
    };
    for (const PresentationCase& row : cases) {
        SCOPED_TRACE(
            row.payload + " (" + row.pushType + (row.focus == Focus::on ? ", Focus on" : "") +
            (row.critical == CriticalAlerts::granted ? ", critical alerts granted" : "") + ")");
        const PhoneState before = stateIn(row);
        devicechannel::PushMessage push;
        push.apnsId = "push-1";
        push.pushType = row.pushType;
        push.payload = devicechannel::Payload(nlohmann::ordered_json::parse(row.payload));
        const PhoneUpdate update =
            updatePhone(before, PushReceived{"push-1", presentationOf(push)});
        EXPECT_EQ(presentedIn(before, update.state), row.presented);
    }
}

}  // namespace
}  // namespace corvane
