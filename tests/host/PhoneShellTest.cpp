// The phone's shell carrying out effects for real: the page (a WebSocket client of a real web
// shell) sees the state, and banners expire through the main queue's asyncAfter, here the
// manual queue, whose virtual clock the test moves. The test's thread is the main thread; the
// web shell runs on an io_context of its own thread, as its sessions do in the host.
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

#include "ManualDispatchQueue.h"
#include "Phone.h"
#include "PhoneSettings.h"
#include "ShellSocketClient.h"
#include "web/WebShellServer.h"

namespace corvane {
namespace {

// Long enough for a loaded 2-core machine under ThreadSanitizer; a passing test never waits
// for it.
constexpr auto kDeadline = std::chrono::seconds(60);

class PhoneShellTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto folder = std::filesystem::path(::testing::TempDir()) /
                            ("corvane-phone-shell-" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder);
        std::string error;
        settings_ = PhoneSettings::open(folder, true, error);
        ASSERT_TRUE(settings_) << error;

        std::promise<void> connected;
        shell_.setHandlers({.onConnect = [&connected](WebClientId) { connected.set_value(); }});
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

    std::vector<std::string> inspectorFrames_;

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
    const auto& groups = shown["notificationCenter"]["groups"];
    ASSERT_EQ(groups.size(), kMaxDeliveredNotifications);
    EXPECT_EQ(groups.front()["notifications"][0].value("title", ""), "Push 100");
    EXPECT_EQ(groups.back()["notifications"][0].value("title", ""), "Push 37");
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

}  // namespace
}  // namespace corvane
