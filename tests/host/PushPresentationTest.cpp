// What the phone presents of a push, from its payload as pushd delivers it: the rules of
// PushPresentation and updatePhone together, as one table, unlocked and locked.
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

// The badge the phone shows before every push. It differs from each badge the table sends (9, 2, 1
// and 0), so a push that leaves the badge alone cannot pass for one that sets it or clears it.
constexpr std::int64_t kBadgeBefore = 4;

// What the user meets.
struct Presented {
    std::optional<PushAlert> banner;  // The banner's texts; none when no banner comes up.
    // True as soon as the update leaves a delivered notification in the phone's state, with or
    // without a banner: passive pushes and those held back by Focus are listed only.
    bool inNotificationCenter = false;
    bool tone = false;
    // Compared even where no tone is expected. A row without a tone therefore also asserts that
    // the push leaves the state's volume at 1.0.
    double toneVolume = 1.0;
    // Starts at the badge from before the push, so a row that names no badge asserts that the push
    // did not touch it.
    std::int64_t badge = kBadgeBefore;
    // The level of the delivered notification as the phone settled it, which may differ from the
    // payload's: "critical" without the permission is expected as active. It stays active when
    // nothing was delivered.
    InterruptionLevel level = InterruptionLevel::active;
    bool brokeThroughFocus = false;
    std::string threadId;

    // Compares every field, so each row also checks what it does not name: body("Hello") asserts
    // no tone, badge 4, the active level and an empty thread too.
    friend bool operator==(const Presented&, const Presented&) = default;
};

// GoogleTest finds this overload by its argument's namespace and uses it when a comparison fails,
// so it has to stay beside Presented. A field added there should be printed here, or two unequal
// values may print alike.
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

// What the user meets when the same push comes to the phone locked (and dark) in the same
// situation: the lock screen is lit where the push would show a banner, and the list is the
// presentation; never a banner.
struct OnLockScreen {
    bool lights = false;
    // Taken from the delivered notification's own onLockScreen flag, not from its mere presence in
    // the list.
    bool listed = false;
    bool tone = false;
    // Set only when the locked phone ends with another badge than the unlocked one. The foreground
    // row needs it: unlocked the badge stays 4, locked it becomes 1.
    std::optional<std::int64_t> badge{};  // None: as on the unlocked phone.

    friend bool operator==(const OnLockScreen&, const OnLockScreen&) = default;
};

void PrintTo(const OnLockScreen& locked, std::ostream* out) {
    *out << "{lights: " << locked.lights << ", listed: " << locked.listed
         << ", tone: " << locked.tone << ", badge: "
         << (locked.badge ? std::to_string(*locked.badge) : std::string("as unlocked")) << "}";
}

// No light, no entry and no tone, but the badge may still change: the {"badge":9} row expects this
// value, with its 9 checked through the unlocked result.
const OnLockScreen kDark{};
const OnLockScreen kLights{.lights = true, .listed = true};
const OnLockScreen kLightsWithTone{.lights = true, .listed = true, .tone = true};
// For pushes that arrive quietly, either by the passive level or because Focus holds them back.
const OnLockScreen kListedInTheDark{.listed = true};
// For a push with a sound and no alert: there is nothing to list or to light the screen for, yet
// the tone is asked for.
const OnLockScreen kToneInTheDark{.tone = true};

// The rows fill these members by position, so their order is part of the table: a new member
// belongs at the end with a default. A row that needs a late member spells out those before it, as
// the "background" row does to reach pushType.
struct PresentationCase {
    std::string payload;
    Presented presented;
    OnLockScreen locked;
    Situation situation = Situation::background;
    Focus focus = Focus::off;
    CriticalAlerts critical = CriticalAlerts::notGranted;
    // Handed to the push apart from its payload. With "background" the same payload that would
    // show "Hello" is expected to present nothing.
    std::string pushType = "alert";
};

// The phone left as it was, with badge 4 and the active level. Rows also use it as the base for
// with(), naming just the fields that change.
const Presented kNothing{};

// Sets the Notification Center flag along with the texts, because every row that expects a banner
// expects the notification in the list as well. A text the payload lacks is expected as an empty
// string.
Presented banner(std::string title, std::string subtitle, std::string body) {
    Presented presented;
    presented.banner = PushAlert{std::move(title), std::move(subtitle), std::move(body)};
    presented.inNotificationCenter = true;
    return presented;
}

Presented body(std::string text) {
    return banner("", "", std::move(text));
}

// `presented` with its tone, at `volume`.
Presented sounding(Presented presented, double volume = 1.0) {
    presented.tone = true;
    presented.toneVolume = volume;
    return presented;
}

// Takes the row by value and changes that copy, so kNothing and the other shared constants stay
// intact between rows. It is a template because it serves both Presented and OnLockScreen.
template <typename Row, typename Change>
Row with(Row row, Change change) {
    change(row);
    return row;
}

// Builds the phone as it is before the push, unlocked. The test derives the locked phone from the
// same state, so both runs start alike but for the lock.
PhoneState stateIn(const PresentationCase& row) {
    PhoneState state;
    // Just the foreground situation has the app in front; background, silent and notificationsOff
    // all start on the home screen.
    state.screen = row.situation == Situation::foreground ? PhoneScreen::app : PhoneScreen::home;
    // This switch alone stands for notifications being off: the options below are filled in the
    // same way in every situation.
    state.notificationsAllowed = row.situation != Situation::notificationsOff;
    state.silent = row.situation == Situation::silent;
    state.focus = row.focus == Focus::on;
    // The app's request: what this app asks for, and critical alerts when they were granted.
    state.requestedOptions = {.alert = true,
                              .badge = true,
                              .sound = true,
                              .criticalAlert = row.critical == CriticalAlerts::granted};
    // Everything requested counts as granted, so critical alerts are the one option that varies
    // between rows.
    state.grantedOptions = state.requestedOptions;
    state.badge = kBadgeBefore;
    return state;
}

// Reads the lock screen's outcome out of the locked run. It needs the unlocked run's badge as
// well, because the badge is reported only where the two runs differ.
OnLockScreen onLockScreenIn(const PhoneState& before, const PhoneState& after,
                            std::int64_t unlockedBadge) {
    OnLockScreen locked;
    locked.lights = after.lit;
    // The emptiness check comes first because front() on an empty list is undefined.
    locked.listed = !after.delivered.empty() && after.delivered.front().onLockScreen;
    // A tone is an event and not a lasting state, so it shows as a rise of the request counter
    // between the two states.
    locked.tone = after.tonesRequested > before.tonesRequested;
    // For the {"badge":9} row both runs give 9 and the field stays empty; in the foreground row
    // the locked 1 differs from the unlocked 4 and is recorded.
    if (after.badge != unlockedBadge) {
        locked.badge = after.badge;
    }
    return locked;
}

// Reduces the unlocked run to what a row describes. stateIn places no banner and no delivered
// notification, so the front entries read here belong to the push under test.
Presented presentedIn(const PhoneState& before, const PhoneState& after) {
    Presented presented;
    if (!after.banners.empty()) {
        presented.banner = after.banners.front().notification.alert;
    }
    // Level, Focus and thread exist only on a delivered notification; without one the defaults
    // remain, which is what kNothing expects.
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

// Each row is played twice from the same starting state, once unlocked and once locked. The table
// is ordered by payload member, then by Focus, then by where the phone is. A row's lock screen
// value follows its Presented value, and the situation is background with Focus off unless the row
// says otherwise.
TEST(PushPresentationTest, EachPayloadPresentsWhatThePlatformWould) {
    const std::vector<PresentationCase> cases = {
        // The alert's forms.
        {R"({"aps":{"alert":"Hello"}})", body("Hello"), kLights},
        {R"({"aps":{"alert":{"title":"T","subtitle":"S","body":"B"}}})", banner("T", "S", "B"),
         kLights},
        {R"({"aps":{"alert":{"title":"Only a title"}}})", banner("Only a title", "", ""), kLights},
        {R"({"aps":{"alert":{"loc-key":"%@ sent you %@","loc-args":["Ann","a photo"]}}})",
         body("Ann sent you a photo"), kLights},
        {R"({"aps":{"alert":{"loc-key":"%2$@ before %1$@","loc-args":["one","two"]}}})",
         body("two before one"), kLights},
        {R"({"aps":{"alert":{"loc-key":"100%% sure, %@","loc-args":["Bo"]}}})",
         body("100% sure, Bo"), kLights},
        {R"({"aps":{"alert":{"loc-key":"%@, %@ and %3$@ 5%","loc-args":["one"]}}})",
         body("one, %@ and %3$@ 5%"), kLights},
        {R"({"aps":{"alert":{"loc-key":"No arguments: %@"}}})", body("No arguments: %@"), kLights},
        {R"({"aps":{"alert":{"title-loc-key":"From %@","title-loc-args":["Cy"],)"
         R"("subtitle-loc-key":"%1$@%1$@","subtitle-loc-args":["ha"],)"
         R"("body":"plain","loc-key":"localized"}}})",
         banner("From Cy", "haha", "localized"), kLights},
        // A member of the wrong kind is ignored, the rest presented.
        {R"({"aps":{"alert":{"title":5,"subtitle":["S"],"body":"B"}}})", body("B"), kLights},
        {R"({"aps":{"alert":{"loc-key":"%@/%@","loc-args":[1,"two"]}}})", body("%@/two"), kLights},
        {R"({"aps":{"alert":{"title":"T","loc-key":7,"body":"B"}}})", banner("T", "", "B"),
         kLights},
        {R"({"aps":{"alert":["Hello"],"badge":2}})", with(kNothing, [](auto& p) { p.badge = 2; }),
         kDark},
        // The badge.
        {R"({"aps":{"badge":9}})", with(kNothing, [](auto& p) { p.badge = 9; }), kDark},
        {R"({"aps":{"badge":0}})", with(kNothing, [](auto& p) { p.badge = 0; }), kDark},
        {R"({"aps":{"alert":"no badge"}})", body("no badge"), kLights},
        {R"({"aps":{"alert":"a text badge","badge":"3"}})", body("a text badge"), kLights},
        {R"({"aps":{"alert":"a negative badge","badge":-1}})", body("a negative badge"), kLights},
        // The sound.
        {R"({"aps":{"alert":"Ding","sound":"default"}})", sounding(body("Ding")), kLightsWithTone},
        {R"({"aps":{"alert":"Chime","sound":"chime.caf"}})", sounding(body("Chime")),
         kLightsWithTone},
        {R"({"aps":{"sound":"default"}})", sounding(kNothing), kToneInTheDark},
        {R"({"aps":{"alert":"Muted","sound":"default"}})", body("Muted"), kLights,
         Situation::silent},
        // The critical sound sounds through silent with the permission, else it is ordinary.
        {R"({"aps":{"alert":"Loud","sound":{"critical":1,"name":"default","volume":1.0}}})",
         sounding(body("Loud")), kLightsWithTone, Situation::silent, Focus::off,
         CriticalAlerts::granted},
        {R"({"aps":{"alert":"Loud","sound":{"critical":1,"name":"default","volume":1.0}}})",
         body("Loud"), kLights, Situation::silent},
        {R"({"aps":{"alert":"Loud","sound":{"critical":1,"name":"default"}}})",
         sounding(body("Loud")), kLightsWithTone},
        // Its volume is the tone's loudness: out of 0 to 1 it is clamped, not a number ignored.
        {R"({"aps":{"alert":"Soft","sound":{"critical":1,"name":"default","volume":0.25}}})",
         sounding(body("Soft"), 0.25), kLightsWithTone, Situation::silent, Focus::off,
         CriticalAlerts::granted},
        {R"({"aps":{"alert":"Soft","sound":{"critical":1,"name":"default","volume":0.25}}})",
         sounding(body("Soft"), 0.25), kLightsWithTone},
        {R"({"aps":{"alert":"Over","sound":{"critical":1,"name":"default","volume":1.5}}})",
         sounding(body("Over")), kLightsWithTone, Situation::background, Focus::off,
         CriticalAlerts::granted},
        {R"({"aps":{"alert":"Under","sound":{"critical":1,"name":"default","volume":-0.5}}})",
         sounding(body("Under"), 0), kLightsWithTone, Situation::background, Focus::off,
         CriticalAlerts::granted},
        {R"({"aps":{"alert":"Text","sound":{"critical":1,"name":"default","volume":"0.5"}}})",
         sounding(body("Text")), kLightsWithTone, Situation::background, Focus::off,
         CriticalAlerts::granted},
        {R"({"aps":{"alert":"Odd","sound":5}})", body("Odd"), kLights},
        // Thread and interruption level.
        {R"({"aps":{"alert":"In a thread","thread-id":"chat-7"}})",
         with(body("In a thread"), [](auto& p) { p.threadId = "chat-7"; }), kLights},
        {R"({"aps":{"alert":"Quiet","sound":"default","interruption-level":"passive"}})",
         with(kNothing,
              [](auto& p) {
                  // The passive push asks for the default sound, yet it is expected in the list
                  // alone: no banner and no tone.
                  p.inNotificationCenter = true;
                  p.level = InterruptionLevel::passive;
              }),
         kListedInTheDark},
        {R"({"aps":{"alert":"Soon","interruption-level":"time-sensitive"}})",
         with(body("Soon"), [](auto& p) { p.level = InterruptionLevel::timeSensitive; }), kLights},
        {R"({"aps":{"alert":"Now","interruption-level":"critical"}})",
         with(body("Now"), [](auto& p) { p.level = InterruptionLevel::critical; }), kLights,
         Situation::background, Focus::off, CriticalAlerts::granted},
        {R"({"aps":{"alert":"Now","interruption-level":"critical"}})", body("Now"), kLights},
        {R"({"aps":{"alert":"Usual","interruption-level":"loud"}})", body("Usual"), kLights},
        // Focus: active pushes come quietly (the badge still changes), time-sensitive ones and
        // critical ones with the permission break through, passive ones are as ever.
        {R"({"aps":{"alert":"Hush","sound":"default","badge":2}})",
         with(kNothing,
              [](auto& p) {
                  // Focus takes away the banner and the tone the payload asks for, while the
                  // notification still reaches the list at the active level.
                  p.inNotificationCenter = true;
                  // The badge goes from 4 to 2 even though Focus keeps the push quiet.
                  p.badge = 2;
              }),
         kListedInTheDark, Situation::background, Focus::on},
        {R"({"aps":{"sound":"default"}})", kNothing, kDark, Situation::background, Focus::on},
        {R"({"aps":{"alert":"Soon","sound":"default","interruption-level":"time-sensitive"}})",
         with(body("Soon"),
              [](auto& p) {
                  p.tone = true;
                  p.level = InterruptionLevel::timeSensitive;
                  // Marks that Focus was on and the push came through it. The time-sensitive row
                  // with Focus off shows the same banner and leaves this false.
                  p.brokeThroughFocus = true;
              }),
         kLightsWithTone, Situation::background, Focus::on},
        {R"({"aps":{"alert":"Soon","sound":"default","interruption-level":"time-sensitive"}})",
         with(body("Soon"),
              [](auto& p) {
                  // The same push as in the row before, on a silent phone: time-sensitive passes
                  // Focus but not the silent setting, so the banner comes without a tone.
                  p.level = InterruptionLevel::timeSensitive;
                  p.brokeThroughFocus = true;
              }),
         kLights, Situation::silent, Focus::on},
        {R"({"aps":{"alert":"Fire","sound":{"critical":1,"name":"default"},)"
         R"("interruption-level":"critical"}})",
         with(kNothing, [](auto& p) { p.inNotificationCenter = true; }), kListedInTheDark,
         Situation::silent, Focus::on},
        {R"({"aps":{"alert":"Fire","sound":{"critical":1,"name":"default"},)"
         R"("interruption-level":"critical"}})",
         with(body("Fire"),
              [](auto& p) {
                  p.tone = true;
                  // The level holds only with the permission. The row before sends the same
                  // payload without it and expects the active level, a listing and no sound.
                  p.level = InterruptionLevel::critical;
                  p.brokeThroughFocus = true;
              }),
         kLightsWithTone, Situation::silent, Focus::on, CriticalAlerts::granted},
        {R"({"aps":{"alert":"Alarm","sound":{"critical":1,"name":"default"}}})",
         with(body("Alarm"),
              [](auto& p) {
                  p.tone = true;
                  // No level is set here because the payload names none, so active is expected:
                  // the critical sound alone, with the permission, carries the push through Focus.
                  p.brokeThroughFocus = true;
              }),
         kLightsWithTone, Situation::background, Focus::on, CriticalAlerts::granted},
        {R"({"aps":{"alert":"Quiet","interruption-level":"passive"}})",
         with(kNothing,
              [](auto& p) {
                  // The same result as a passive push with Focus off, and brokeThroughFocus stays
                  // false: there was no banner or tone for Focus to hold back.
                  p.inNotificationCenter = true;
                  p.level = InterruptionLevel::passive;
              }),
         kListedInTheDark, Situation::background, Focus::on},
        // Nothing to present.
        {R"({"aps":{"content-available":1}})", kNothing, kDark},
        {R"({"aps":{"alert":"Hello","content-available":1}})", kNothing, kDark,
         Situation::background, Focus::off, CriticalAlerts::notGranted, "background"},
        {R"({"aps":{},"custom":{"alert":"not the platform's"}})", kNothing, kDark},
        {R"({"aps":{"alert":{}}})", kNothing, kDark},
        {R"({"aps":"alert"})", kNothing, kDark},
        // Where the phone is decides too. A phone locked over the app has no app in front.
        {R"({"aps":{"alert":"Hi","badge":1,"sound":"default"}})", kNothing,
         with(kLightsWithTone, [](auto& p) { p.badge = 1; }), Situation::foreground},
        {R"({"aps":{"alert":"Hi","badge":1,"sound":"default"}})", kNothing, kDark,
         Situation::notificationsOff},
    };
    for (const PresentationCase& row : cases) {
        // Several rows share one payload and differ in permission or Focus, so the trace adds
        // these to tell which row failed.
        SCOPED_TRACE(
            row.payload + " (" + row.pushType + (row.focus == Focus::on ? ", Focus on" : "") +
            (row.critical == CriticalAlerts::granted ? ", critical alerts granted" : "") + ")");
        const PhoneState before = stateIn(row);
        devicechannel::PushMessage push;
        push.apnsId = "push-1";
        push.pushType = row.pushType;
        // A malformed payload in the table makes parse throw, which fails the test instead of
        // passing as a push that presents nothing.
        push.payload = devicechannel::Payload(nlohmann::ordered_json::parse(row.payload));
        const PhoneUpdate update =
            updatePhone(before, PushReceived{"push-1", presentationOf(push)});
        EXPECT_EQ(presentedIn(before, update.state), row.presented);

        // Copied from the state before the push and not from the unlocked result, so the first
        // delivery cannot add a banner, a tone or a badge to the second.
        PhoneState locked = before;
        // Only the lock changes. In the foreground row the screen still names the app, yet the
        // push is expected to light the phone, sound and set the badge to 1, where unlocked it
        // presents nothing.
        locked.locked = true;
        const PhoneUpdate onLocked =
            updatePhone(locked, PushReceived{"push-1", presentationOf(push)});
        EXPECT_EQ(onLockScreenIn(locked, onLocked.state, update.state.badge), row.locked);
        // Checked apart from the row because OnLockScreen has no field for a banner.
        EXPECT_TRUE(onLocked.state.banners.empty());
    }
}

}  // namespace
}  // namespace corvane
