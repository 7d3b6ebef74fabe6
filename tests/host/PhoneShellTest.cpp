// The phone's shell carrying out effects for real: the page (a WebSocket client of a real web
// shell) sees the state, and banners expire through the main queue's asyncAfter, here the
// manual queue, whose virtual clock the test moves. The test's thread is the main thread; the
// web shell runs on an io_context of its own thread, as its sessions do in the host. The page's
// messages reach the phone and the composer's sender as the host hands them on.
#include <gtest/gtest.h>

#include <unistd.h>
#include <set>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "ComposerSender.h"
#include "ManualDispatchQueue.h"
#include "PageMessageDispatch.h"
#include "Phone.h"
#include "PhoneSettings.h"
#include "ShellSocketClient.h"
#include "SimulatedNotificationCenter.h"
#include "WorkerThread.h"
#include "web/WebShellServer.h"

namespace corvane {
namespace {

// Long enough for a loaded 2-core machine under ThreadSanitizer; a passing test never waits
// for it.
constexpr auto kDeadline = std::chrono::seconds(60);

class PhoneShellTest : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = std::filesystem::path(::testing::TempDir()) /
                  ("corvane-phone-shell-" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder_);
        auto opened = PhoneSettings::open(folder_, true);
        ASSERT_TRUE(opened) << opened.error().message;
        settings_ = std::move(*opened);

        std::promise<void> connected;
        shell_.setHandlers({.onConnect = [this, &connected](WebClientId client) {
            clientId_ = client;
            connected.set_value();
        }});
        ASSERT_FALSE(shell_.start());
        const std::string& address = shell_.openAddress();
        const std::string secret = address.substr(address.find("secret=") + 7);
        shellThread_ = std::thread([this] { shellContext_.run(); });

        client_.connect(shell_.port(), "/?secret=" + secret);
        ASSERT_EQ(connected.get_future().wait_for(kDeadline), std::future_status::ready);
        shell_.setHandlers({});
    }

    void TearDown() override {
        client_.close();
        boost::asio::post(shellContext_, [this] { shell_.stop(); });
        work_.reset();
        if (shellThread_.joinable()) {
            shellThread_.join();
        }
    }

    // The next state the page receives; the inspector's messages on the way are kept.
    nlohmann::json nextState() {
        for (;;) {
            const auto text = client_.receiveText(kDeadline);
            if (!text) {
                ADD_FAILURE() << "the page received no state";
                return nlohmann::json();
            }
            auto frame = nlohmann::json::parse(*text, nullptr, false);
            if (frame.is_object() && frame.value("type", "") == "inspector") {
                inspectorFrames_.push_back(*text);
                continue;
            }
            EXPECT_EQ(frame.value("type", ""), "phone") << *text;
            return frame.value("phone", nlohmann::json());
        }
    }

    // The next message the page receives, whatever its type.
    nlohmann::json nextMessage() {
        const auto text = client_.receiveText(kDeadline);
        if (!text) {
            ADD_FAILURE() << "the page received nothing";
            return nlohmann::json();
        }
        return nlohmann::json::parse(*text, nullptr, false);
    }

    std::vector<std::string> inspectorFrames_;

    std::filesystem::path folder_;
    WebClientId clientId_ = 0;

    testing::ManualDispatchQueue mainQueue_;
    std::optional<PhoneSettings> settings_;
    boost::asio::io_context shellContext_{1};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_ =
        boost::asio::make_work_guard(shellContext_);
    WebShellServer shell_{shellContext_, {.port = 0, .assets = {}}};
    std::thread shellThread_;
    test::ShellSocketClient client_;
};

// An alert push as the device channel decodes it.
devicechannel::PushMessage alertPush(std::string apnsId, nlohmann::ordered_json payload) {
    devicechannel::PushMessage push;
    push.apnsId = std::move(apnsId);
    push.pushType = "alert";
    push.payload = devicechannel::Payload(std::move(payload));
    return push;
}

TEST_F(PhoneShellTest, ABannerExpiresOnTheMainQueuesClock) {
    settings_->setNotificationDecision(PhoneSettings::NotificationDecision::allowed);
    Phone phone(mainQueue_, shell_, *settings_, {"iPhone", "26.2"}, "dev.corvane.Corvane");
    phone.leaveApp();
    EXPECT_EQ(nextState().value("screen", ""), "home");
    // A change a while after the last one goes out at once.
    EXPECT_EQ(mainQueue_.advance(std::chrono::seconds(1)), 0U);

    phone.receivePush(alertPush("push-1", {{"aps", {{"alert", "Hello"}}}}));
    const auto shown = nextState();
    ASSERT_EQ(shown["banners"].size(), 1U);
    EXPECT_EQ(shown["banners"][0].value("body", ""), "Hello");
    EXPECT_EQ(mainQueue_.pendingCount(), 1U);

    // Just before its lifetime the banner is still up: a later change still draws it.
    EXPECT_EQ(mainQueue_.advance(std::chrono::milliseconds(7900)), 0U);
    phone.pasteboardChanged();
    EXPECT_EQ(nextState()["banners"].size(), 1U);

    EXPECT_EQ(mainQueue_.advance(std::chrono::milliseconds(200)), 1U);
    EXPECT_TRUE(nextState()["banners"].empty());
    EXPECT_TRUE(phone.state().banners.empty());
}

// The lit lock screen goes dark on the main queue's clock, a touch keeps it lit a while
// longer, and the lock is kept in phone.json: a phone made again from the folder starts locked
// and dark.
TEST_F(PhoneShellTest, TheLockScreenGoesDarkOnTheMainQueuesClockAndTheLockOutlivesARestart) {
    settings_->setNotificationDecision(PhoneSettings::NotificationDecision::allowed);
    {
        Phone phone(mainQueue_, shell_, *settings_, {"iPhone", "26.2"}, "dev.corvane.Corvane");
        phone.handleAction(clientId_, SideButtonPressed{});
        const auto locked = nextState();
        EXPECT_EQ(locked["lockScreen"],
                  nlohmann::json::parse(R"({"locked":true,"lit":false,"stacks":[]})"));
        EXPECT_EQ(mainQueue_.advance(std::chrono::seconds(1)), 0U);

        phone.receivePush(alertPush("push-1", {{"aps", {{"alert", "While locked"}}}}));
        const auto lit = nextState();
        EXPECT_TRUE(lit["banners"].empty());
        EXPECT_EQ(lit["lockScreen"].value("lit", false), true);
        ASSERT_EQ(lit["lockScreen"]["stacks"].size(), 1U);
        EXPECT_EQ(lit["lockScreen"]["stacks"][0]["notifications"][0].value("body", ""),
                  "While locked");
        EXPECT_EQ(lit["notificationCenter"]["stacks"].size(), 1U);

        EXPECT_EQ(mainQueue_.advance(std::chrono::seconds(5)), 0U);
        phone.handleAction(clientId_, LockScreenTouched{});
        // The push's timeout finds a later wake and leaves the screen lit.
        EXPECT_EQ(mainQueue_.advance(std::chrono::milliseconds(3100)), 1U);
        EXPECT_TRUE(phone.state().lit);
        EXPECT_EQ(mainQueue_.advance(std::chrono::milliseconds(4800)), 0U);
        EXPECT_TRUE(phone.state().lit);
        EXPECT_EQ(mainQueue_.advance(std::chrono::milliseconds(400)), 1U);
        EXPECT_EQ(nextState()["lockScreen"].value("lit", true), false);
    }

    auto reopened = PhoneSettings::open(folder_, false);
    ASSERT_TRUE(reopened) << reopened.error().message;
    EXPECT_TRUE(reopened->locked());
    Phone restarted(mainQueue_, shell_, *reopened, {"iPhone", "26.2"}, "dev.corvane.Corvane");
    EXPECT_TRUE(restarted.state().locked);
    EXPECT_FALSE(restarted.state().lit);
    // Unlocked to the home screen (into the app would post to the app, which is not here).
    restarted.leaveApp();
    restarted.handleAction(clientId_, SideButtonPressed{});
    restarted.handleAction(clientId_, LockScreenSwiped{});
    EXPECT_FALSE(restarted.state().locked);
    EXPECT_FALSE(PhoneSettings::open(folder_, false)->locked());
}

// Thousands of pushes at once must not become thousands of states for the page to catch up
// with: within a display frame of the last state sent, only the latest goes out, once.
TEST_F(PhoneShellTest, ABurstOfChangesGoesOutAsItsLatestStateOnceAFrame) {
    settings_->setNotificationDecision(PhoneSettings::NotificationDecision::allowed);
    Phone phone(mainQueue_, shell_, *settings_, {"iPhone", "26.2"}, "dev.corvane.Corvane");
    phone.leaveApp();
    EXPECT_EQ(nextState().value("screen", ""), "home");

    const int pushes = 100;
    for (int number = 1; number <= pushes; ++number) {
        const std::string title = "Push " + std::to_string(number);
        phone.receivePush(alertPush("push-" + std::to_string(number),
                                    {{"aps", {{"alert", {{"title", title}}}, {"badge", number}}}}));
    }
    EXPECT_EQ(mainQueue_.advance(std::chrono::milliseconds(15)), 0U);
    EXPECT_EQ(mainQueue_.advance(std::chrono::milliseconds(1)), 1U);
    const auto shown = nextState();
    EXPECT_EQ(shown.value("badge", 0), pushes);
    // Pushes without a thread are the app's one stack.
    const auto& stacks = shown["notificationCenter"]["stacks"];
    ASSERT_EQ(stacks.size(), 1U);
    const auto& notifications = stacks.front()["notifications"];
    ASSERT_EQ(notifications.size(), kMaxDeliveredNotifications);
    EXPECT_EQ(notifications.front().value("title", ""), "Push 100");
    EXPECT_EQ(notifications.back().value("title", ""), "Push 37");
    EXPECT_EQ(shown["banners"].size(), kMaxBanners);
}

// The inspector's records of a burst go out in small parts, the newest first, until the page
// has the newest hundred; the push's fate and times are in them.
TEST_F(PhoneShellTest, ABurstReachesTheInspectorInSmallFrames) {
    settings_->setNotificationDecision(PhoneSettings::NotificationDecision::allowed);
    Phone phone(mainQueue_, shell_, *settings_, {"iPhone", "26.2"}, "dev.corvane.Corvane");
    phone.leaveApp();
    EXPECT_EQ(nextState().value("screen", ""), "home");

    const int pushes = 3000;
    for (int number = 1; number <= pushes; ++number) {
        auto push = alertPush("push-" + std::to_string(number),
                              {{"aps", {{"alert", std::string(200, 'x')}}}});
        push.acceptedAtMs = 1;
        phone.receivePush(push);
    }
    std::set<std::string> received;
    for (int frame = 0; frame < 20 && received.size() < PushHistory::kMaxRecords; ++frame) {
        mainQueue_.advance(std::chrono::milliseconds(16));
        // Each frame carries a state and, while changes are left, one inspector message.
        nextState();
        while (!inspectorFrames_.empty()) {
            const std::string text = inspectorFrames_.front();
            inspectorFrames_.erase(inspectorFrames_.begin());
            EXPECT_LT(text.size(), 16U * 1024);
            const auto message = nlohmann::json::parse(text);
            EXPECT_LE(message["records"].size(), 20U);
            for (const auto& record : message["records"]) {
                EXPECT_EQ(record["fate"], "banner");
                EXPECT_GT(record["toDeviceMs"], 0);
                received.insert(record["apnsId"].get<std::string>());
            }
        }
        phone.pasteboardChanged();  // a state in each frame, to wait for
    }
    EXPECT_EQ(received.size(), PushHistory::kMaxRecords);
    EXPECT_TRUE(received.contains("push-3000"));
    EXPECT_TRUE(received.contains("push-2901"));
}

// Each text of the page is read once and goes to the part it is for: the user's actions to the
// phone, the composer's checks answered by it, its sends by the composer's sender. A request
// whose members are wrong is answered all the same; any other text that is no message is
// dropped without a word.
// Removing the app ends its instance, forgets its decision and badge, keeps the removal and its
// time for pushd (and for a restart), and leaves a phone that starts without the app; the new
// install's first tap launches a new instance.
TEST_F(PhoneShellTest, RemovingAndInstallingTheAppReachTheLaunchSettingsAndPushd) {
    settings_->setNotificationDecision(PhoneSettings::NotificationDecision::allowed);
    settings_->setBadge(3);
    std::vector<std::string> lifecycle;
    std::vector<std::int64_t> retired;
    {
        Phone phone(mainQueue_, shell_, *settings_, {"iPhone", "26.2"}, "dev.corvane.Corvane");
        phone.attachLifecycle(
            {.launch = [&] { lifecycle.emplace_back("launch"); },
             .terminate = [&] { lifecycle.emplace_back("terminate"); },
             .retireToken = [&](std::int64_t removedAtMs) { retired.push_back(removedAtMs); }});
        const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
        phone.handleAction(clientId_, AppRemoved{});
        const auto removed = nextState();
        EXPECT_FALSE(removed.value("appInstalled", true));
        EXPECT_EQ(removed.value("screen", ""), "home");
        EXPECT_EQ(lifecycle, std::vector<std::string>{"terminate"});
        ASSERT_EQ(retired.size(), 1U);
        EXPECT_GE(retired[0], before);
        EXPECT_EQ(settings_->removalToDeliver(), retired[0]);
        EXPECT_EQ(settings_->notificationDecision(),
                  PhoneSettings::NotificationDecision::notDetermined);
        EXPECT_EQ(settings_->badge(), 0);
        EXPECT_FALSE(settings_->appInstalled());
    }

    // As stored: a phone opened from the folder starts with the app removed.
    auto reopened = PhoneSettings::open(folder_, false);
    ASSERT_TRUE(reopened) << reopened.error().message;
    EXPECT_FALSE(reopened->appInstalled());
    EXPECT_EQ(reopened->removalToDeliver(), retired[0]);
    Phone restarted(mainQueue_, shell_, *reopened, {"iPhone", "26.2"}, "dev.corvane.Corvane");
    EXPECT_FALSE(restarted.state().appInstalled);
    EXPECT_EQ(restarted.state().screen, PhoneScreen::home);
    restarted.attachLifecycle({.launch = [&] { lifecycle.emplace_back("launch"); },
                               .terminate = [&] { lifecycle.emplace_back("terminate"); },
                               .retireToken = nullptr});
    restarted.handleAction(clientId_, AppInstalled{});
    EXPECT_TRUE(nextState().value("appInstalled", false));
    EXPECT_TRUE(reopened->appInstalled());
    mainQueue_.advance(std::chrono::seconds(1));
    restarted.handleAction(clientId_, AppIconTapped{});
    EXPECT_EQ(nextState().value("screen", ""), "app");
    EXPECT_EQ(lifecycle, (std::vector<std::string>{"terminate", "launch"}));
    // pushd has not answered yet: the removal still waits.
    EXPECT_EQ(reopened->removalToDeliver(), retired[0]);
    reopened->setRemovalDelivered();
    EXPECT_FALSE(PhoneSettings::open(folder_, false)->removalToDeliver());
}

TEST_F(PhoneShellTest, EachPageMessageGoesToThePartItIsFor) {
    Phone phone(mainQueue_, shell_, *settings_, {"iPhone", "26.2"}, "dev.corvane.Corvane");
    ComposerSender composerSender(mainQueue_, shell_,
                                  {.providerUrl = "https://localhost:9",
                                   .caFile = "",
                                   .signer = {},
                                   .topic = "dev.corvane.Corvane",
                                   .recentFile = folder_ / "recent.json"});
    const auto page = [&](std::string_view text) {
        dispatchPageMessage(clientId_, text, phone, composerSender);
    };

    page(R"({"type":"home"})");
    EXPECT_EQ(nextState().value("screen", ""), "home");
    mainQueue_.advance(std::chrono::seconds(1));
    page(R"({"type":"shake"})");
    page(R"({"type":"notificationCenter","shown":true})");
    EXPECT_EQ(nextState()["notificationCenter"].value("shown", false), true);

    const struct {
        const char* text;
        const char* answer;
    } requests[] = {
        {R"({"type":"check","id":7,"payload":"{\"aps\":{\"alert\":\"Hi\"}}"})",
         R"({"type":"checked","id":7,"ok":true,"bytes":22})"},
        {R"({"type":"check","id":8})",
         R"({"type":"checked","id":8,"ok":false,)"
         R"("problem":"a \"check\" message needs \"payload\" as text"})"},
        {R"({"type":"send","id":9})",
         R"({"type":"sent","id":9,"ok":false,)"
         R"("problem":"a \"send\" message needs \"payload\" as text"})"},
        {R"({"type":"send","id":10,"payload":"{\"aps\":{}}"})",
         R"({"type":"sent","id":10,"ok":false,)"
         R"("problem":"this phone has no device token yet: allow notifications first"})"},
        {R"({"type":"sendFile","id":11,"name":"notes.txt","text":"{}"})",
         R"({"type":"sent","id":11,"file":"notes.txt","ok":false,)"
         R"("problem":"not a payload file: drop a .json or .apns file"})"},
    };
    for (const auto& request : requests) {
        SCOPED_TRACE(request.text);
        page(request.text);
        EXPECT_EQ(nextMessage(), nlohmann::json::parse(request.answer));
    }
}

// An app that asks for critical alerts too (this one does not): the user's answer grants them,
// phone.json keeps them, and a critical sound then plays through the ring switch on silent
// until the settings page's switch takes them away.
TEST_F(PhoneShellTest, AnAppThatAsksForCriticalAlertsHasThemOnlyWhileGranted) {
    Phone phone(mainQueue_, shell_, *settings_, {"iPhone", "26.2"}, "dev.corvane.Corvane");
    WorkerThread platformThread;
    SimulatedNotificationCenter center(*settings_, phone, platformThread);
    std::promise<bool> granted;
    center.requestAuthorization(
        UNAuthorizationOptionAlert | UNAuthorizationOptionSound |
            UNAuthorizationOptionCriticalAlert,
        [&granted](bool answer, std::optional<NSError>) { granted.set_value(answer); });
    EXPECT_TRUE(nextState().contains("alert"));
    mainQueue_.advance(std::chrono::seconds(1));
    phone.handleAction(clientId_, PermissionAnswered{true});
    auto answer = granted.get_future();
    ASSERT_EQ(answer.wait_for(kDeadline), std::future_status::ready);
    EXPECT_TRUE(answer.get());
    EXPECT_EQ(nextState().value("criticalAlerts", false), true);
    const auto reopened = PhoneSettings::open(folder_, false);
    ASSERT_TRUE(reopened) << reopened.error().message;
    EXPECT_EQ(reopened->requestedOptions(),
              (NotificationOptions{.alert = true, .sound = true, .criticalAlert = true}));
    EXPECT_EQ(reopened->grantedOptions(), reopened->requestedOptions());

    const auto critical = alertPush(
        "push-1",
        {{"aps", {{"alert", "Fire"}, {"sound", {{"critical", 1}, {"name", "default"}}}}}});
    // A change a while after the last one goes out at once: one state for each.
    const auto after = [&](auto change) {
        mainQueue_.advance(std::chrono::seconds(1));
        change();
        return nextState();
    };
    EXPECT_EQ(
        after([&] { phone.handleAction(clientId_, RingSwitched{true}); }).value("silent", false),
        true);
    EXPECT_EQ(after([&] { phone.leaveApp(); }).value("screen", ""), "home");
    EXPECT_EQ(after([&] { phone.receivePush(critical); }).value("tonesRequested", 0), 1);

    EXPECT_EQ(after([&] {
                  phone.handleAction(clientId_, CriticalAlertsSwitched{false});
              }).value("criticalAlerts", true),
              false);
    const auto shown = after([&] { phone.receivePush(critical); });
    EXPECT_EQ(shown.value("tonesRequested", 0), 1);
    ASSERT_EQ(shown["banners"].size(), 2U);
    EXPECT_EQ(shown["banners"][0].value("sounded", false), false);
    EXPECT_EQ(shown["banners"][1].value("sounded", false), true);
    EXPECT_FALSE(PhoneSettings::open(folder_, false)->grantedOptions().criticalAlert);
}

// The Control Center's Focus control is kept in phone.json, and a phone started afresh from
// it starts with Focus on.
TEST_F(PhoneShellTest, FocusIsKeptAcrossARestart) {
    {
        Phone phone(mainQueue_, shell_, *settings_, {"iPhone", "26.2"}, "dev.corvane.Corvane");
        phone.handleAction(clientId_, FocusSwitched{true});
        EXPECT_EQ(nextState().value("focus", false), true);
    }
    auto reopened = PhoneSettings::open(folder_, false);
    ASSERT_TRUE(reopened) << reopened.error().message;
    EXPECT_TRUE(reopened->focus());
    Phone restarted(mainQueue_, shell_, *reopened, {"iPhone", "26.2"}, "dev.corvane.Corvane");
    EXPECT_TRUE(restarted.state().focus);
}

}  // namespace
}  // namespace corvane
