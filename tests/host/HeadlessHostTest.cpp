// The host as corvane's main runs it (PhoneHost: the main queue on the main io_context, the
// platform's worker thread, the phone, the web shell, the composer's sender to pushd's provider
// API and the device channel to a real pushd), driven over a WebSocket the way the page drives it
// and fetched over HTTP the way a browser opens it, with no browser. The host's main thread is a
// thread of its own, so that its handoffs to and from the worker thread and the shell's
// clients run as they do in the product, where ThreadSanitizer sees them.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ComposerSender.h"
#include "HostOptions.h"
#include "PhoneHost.h"
#include "PushdFixture.h"
#include "ShellSocketClient.h"

namespace corvane {
namespace {

using pushd::testing::alertPush;
using pushd::testing::PushdFixture;
using test::freshDirectory;
using test::testPkiDir;

// Long enough for a loaded 2-core machine under ThreadSanitizer; a passing test never waits
// for it.
constexpr auto kDeadline = std::chrono::seconds(60);

// What the host's thread hands the test once its page is served.
struct StartedHost {
    std::uint16_t port = 0;
    std::string secret;
    PhoneHost* phone = nullptr;
};

// corvane's main with the test's options, a stop request instead of signals, and a promise
// kept once the page is served.
void runHost(const HostOptions& options, std::promise<StartedHost>& started) {
    auto host = PhoneHost::start(options);
    if (!host) {
        throw std::runtime_error(host.error().message);
    }
    PhoneHost& phone = **host;
    const std::string& address = phone.openAddress();
    StartedHost served{.port = phone.port(),
                       .secret = address.substr(address.find("secret=") + 7),
                       .phone = &phone};
    phone.run([&] { started.set_value(std::move(served)); });
}

class HeadlessHostTest : public PushdFixture {
  protected:
    void SetUp() override {
        PushdFixture::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        options_.port = 0;
        options_.stateDir = freshDirectory("headless-host-state").string();
        options_.pushService =
            "wss://localhost:" + std::to_string(pushd_->devicePort()) + "/device";
        options_.caFile = (testPkiDir() / "ca.pem").string();
        options_.topic = pushd::testing::kTopic;
        options_.providerUrl = providerUrl();
        options_.keyFile = (testPkiDir() / "provider.p8").string();
        startHost();
    }

    // Runs the host on a thread of its own until stopHost(), once its page is served.
    void startHost() {
        started_ = std::promise<StartedHost>();
        host_ = StartedHost{};
        std::future<StartedHost> started = started_.get_future();
        hostThread_ = std::thread([this, options = options_] {
            try {
                runHost(options, started_);
            } catch (...) {
                hostFailure_ = std::current_exception();
                try {
                    started_.set_exception(std::current_exception());
                } catch (const std::future_error&) {
                    // The host had started; the failure is reported when it is joined.
                }
            }
        });
        ASSERT_EQ(started.wait_for(kDeadline), std::future_status::ready);
        host_ = started.get();
    }

    void TearDown() override {
        stopHost();
        if (hostFailure_) {
            try {
                std::rethrow_exception(hostFailure_);
            } catch (const std::exception& error) {
                ADD_FAILURE() << "the host failed: " << error.what();
            }
        }
        PushdFixture::TearDown();
    }

    // Where the composer's sends go: pushd's provider API.
    virtual std::string providerUrl() const {
        return "https://localhost:" + std::to_string(pushd_->providerPort());
    }

    // Stops the host as main's signal handler does, and waits until it has gone.
    void stopHost() {
        if (hostThread_.joinable()) {
            if (host_.phone != nullptr) {
                host_.phone->requestStop();
            }
            hostThread_.join();
        }
    }

    // The messages `page` receives up to and including the next one of `type` for which
    // `wanted` holds. Fails the test, and ends with null, when none comes in time.
    static std::vector<nlohmann::json> messagesUntil(
        test::ShellSocketClient& page, const std::string& type,
        const std::function<bool(const nlohmann::json&)>& wanted) {
        std::vector<nlohmann::json> received;
        const auto deadline = std::chrono::steady_clock::now() + kDeadline;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto text = page.receiveText(deadline - std::chrono::steady_clock::now());
            if (!text) {
                break;
            }
            received.push_back(nlohmann::json::parse(*text, nullptr, false));
            const auto& frame = received.back();
            if (frame.is_object() && frame.value("type", "") == type && wanted(frame)) {
                return received;
            }
        }
        ADD_FAILURE() << "no such " << type << " message came";
        received.emplace_back();
        return received;
    }

    // The next message of `type` for which `wanted` holds; earlier ones are skipped. Fails the
    // test when none comes in time.
    nlohmann::json waitForMessage(const std::string& type,
                                  const std::function<bool(const nlohmann::json&)>& wanted) {
        return messagesUntil(client_, type, wanted).back();
    }

    // The next "phone" state for which `wanted` holds.
    nlohmann::json waitForPhone(const std::function<bool(const nlohmann::json&)>& wanted) {
        const auto frame = waitForMessage("phone", [&wanted](const nlohmann::json& message) {
            return message.contains("phone") && wanted(message["phone"]);
        });
        return frame.is_null() ? frame : frame["phone"];
    }

    // Opens the page, allows notifications and leaves the app for the home screen, where
    // pushes show as banners; the device token pushd issued, or empty when that failed.
    std::string allowNotificationsOnTheHomeScreen();

    HostOptions options_;
    std::promise<StartedHost> started_;
    std::thread hostThread_;
    std::exception_ptr hostFailure_;
    StartedHost host_;
    test::ShellSocketClient client_;
};

std::int64_t unixMillisecondsNow() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool isTokenText(const std::string& text) {
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The device token's text in a view tree, or empty.
std::string tokenIn(const nlohmann::json& node) {
    if (node.is_object()) {
        const auto text = node.find("text");
        if (text != node.end() && text->is_string() && isTokenText(text->get<std::string>())) {
            return text->get<std::string>();
        }
    }
    if (node.is_object() || node.is_array()) {
        for (const auto& child : node) {
            if (std::string token = tokenIn(child); !token.empty()) {
                return token;
            }
        }
    }
    return {};
}

std::string tokenOnScreen(const nlohmann::json& phone) {
    return phone.contains("tree") ? tokenIn(phone.at("tree")) : std::string();
}

std::string HeadlessHostTest::allowNotificationsOnTheHomeScreen() {
    client_.connect(host_.port, "/?secret=" + host_.secret);

    // On first launch the app asks; the phone shows the system's alert.
    const auto asked = waitForPhone([](const nlohmann::json& phone) {
        return phone.contains("alert") && phone.value("screen", "") == "app";
    });
    if (asked.is_null()) {
        return {};
    }
    EXPECT_FALSE(asked.value("notificationsAllowed", true));
    EXPECT_EQ(tokenOnScreen(asked), "");

    // Allow: the answer goes to the app on the worker thread, the app registers through the
    // main queue, and pushd's token comes back to the screen.
    client_.sendText(R"({"type":"alert","allow":true})");
    const auto registered = waitForPhone([](const nlohmann::json& phone) {
        return !phone.contains("alert") && phone.value("notificationsAllowed", false) &&
               !tokenOnScreen(phone).empty();
    });
    if (registered.is_null()) {
        return {};
    }
    // The app asks for alerts, badges and sounds: its settings page has no critical alerts row.
    EXPECT_FALSE(registered.contains("criticalAlerts"));

    client_.sendText(R"({"type":"home"})");
    if (waitForPhone([](const nlohmann::json& phone) {
            return phone.value("screen", "") == "home";
        }).is_null()) {
        return {};
    }
    return tokenOnScreen(registered);
}

// The page as a browser loads it from the address corvane prints, over plain HTTP/1.1.
std::string servedPage(std::uint16_t port, const std::string& secret) {
    namespace http = boost::beast::http;
    boost::asio::io_context context;
    boost::beast::tcp_stream stream(context);
    stream.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), port));
    http::request<http::empty_body> request{http::verb::get, "/?secret=" + secret, 11};
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    http::write(stream, request);
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(stream, buffer, response);
    EXPECT_EQ(response.result(), http::status::ok);
    return response.body();
}

// The message the page draws its first frame from: the content of its initial-message
// element, or null when there is none.
nlohmann::json initialMessageIn(const std::string& page) {
    const std::string element = R"(<script type="application/json" id="initial-message">)";
    const auto start = page.find(element);
    if (start == std::string::npos) {
        return nlohmann::json();
    }
    const auto contentStart = start + element.size();
    const auto end = page.find("</script>", contentStart);
    if (end == std::string::npos) {
        return nlohmann::json();
    }
    return nlohmann::json::parse(page.substr(contentStart, end - contentStart), nullptr, false);
}

TEST_F(HeadlessHostTest, AllowingNotificationsRegistersAndABackgroundPushShowsABanner) {
    // The token on screen is the one pushd knows: a push to it arrives as a banner.
    const std::string token = allowNotificationsOnTheHomeScreen();
    ASSERT_FALSE(token.empty());
    const auto answer = connectProvider()->call(
        alertPush(token, token_, R"({"aps":{"alert":{"title":"Headless","body":"arrived"}}})"));
    ASSERT_EQ(answer.status, 200) << answer.body;
    const auto shown = waitForPhone([](const nlohmann::json& phone) {
        return phone.contains("banners") && !phone.at("banners").empty();
    });
    ASSERT_FALSE(shown.is_null());
    EXPECT_EQ(shown["banners"][0].value("title", ""), "Headless");
    EXPECT_EQ(shown["banners"][0].value("body", ""), "arrived");

    client_.close();
}

// The inspector's record of a push goes out after the phone's state with its banner; a page
// opened then still draws the phone, banner and all, from its HTML.
TEST_F(HeadlessHostTest, APageOpenedAfterAPushIsServedWithThePhonesState) {
    const std::string token = allowNotificationsOnTheHomeScreen();
    ASSERT_FALSE(token.empty());
    const auto answer = connectProvider()->call(
        alertPush(token, token_, R"({"aps":{"alert":{"title":"Served","body":"with the page"}}})"));
    ASSERT_EQ(answer.status, 200) << answer.body;
    ASSERT_FALSE(waitForMessage("inspector", [&answer](const nlohmann::json& message) {
                     for (const auto& record : message.value("records", nlohmann::json::array())) {
                         if (record.value("apnsId", "") == answer.apnsId &&
                             record.value("fate", "") == "banner") {
                             return true;
                         }
                     }
                     return false;
                 }).is_null());

    const auto served = initialMessageIn(servedPage(host_.port, host_.secret));
    ASSERT_TRUE(served.is_object()) << served;
    EXPECT_EQ(served.value("type", ""), "phone") << served;
    const auto banners =
        served.value("phone", nlohmann::json::object()).value("banners", nlohmann::json::array());
    ASSERT_EQ(banners.size(), 1U) << served;
    EXPECT_EQ(banners[0].value("title", ""), "Served");
    EXPECT_EQ(served["phone"].value("screen", ""), "home");

    client_.close();
}

// The composer's pushes go through pushd's provider API to the token the phone was given, and
// come back to it as a banner; a header value that would end its header and start another
// (apns-topic for another app) is refused before anything is sent, with the reason the page
// shows under its Send button.
TEST_F(HeadlessHostTest, TheComposerSendsItsPushAndRefusesAHeaderThatWouldSplitInTwo) {
    ASSERT_FALSE(allowNotificationsOnTheHomeScreen().empty());
    const auto sent = [this](int id) {
        return waitForMessage(
            "sent", [id](const nlohmann::json& message) { return message.value("id", 0) == id; });
    };

    client_.sendText(R"({"type":"send","id":1,"payload":"{\"aps\":{\"alert\":\"Composed\"}}",)"
                     R"("pushType":"alert","priority":10,"collapseId":"score"})");
    const auto beforeAnswer = messagesUntil(
        client_, "sent", [](const nlohmann::json& message) { return message.value("id", 0) == 1; });
    const auto accepted = beforeAnswer.back();
    EXPECT_EQ(accepted.value("ok", false), true) << accepted;
    EXPECT_EQ(accepted.value("status", 0), 200) << accepted;
    // The push may come back before the answer does.
    const auto withBanner = [](const nlohmann::json& phone) {
        return phone.contains("banners") && !phone.at("banners").empty();
    };
    auto shown = nlohmann::json();
    for (const auto& message : beforeAnswer) {
        if (message.is_object() && message.value("type", "") == "phone" &&
            withBanner(message["phone"])) {
            shown = message["phone"];
        }
    }
    if (shown.is_null()) {
        shown = waitForPhone(withBanner);
    }
    ASSERT_FALSE(shown.is_null());
    EXPECT_EQ(shown["banners"][0].value("body", ""), "Composed");

    client_.sendText(R"({"type":"send","id":2,"payload":"{\"aps\":{\"alert\":\"Injected\"}}",)"
                     R"("pushType":"alert","priority":10,)"
                     R"("collapseId":"a\r\napns-topic: com.evil.Other"})");
    const auto refused = sent(2);
    EXPECT_EQ(refused.value("ok", true), false) << refused;
    EXPECT_FALSE(refused.contains("status")) << refused;
    EXPECT_EQ(refused.value("problem", ""),
              "the collapse id (apns-collapse-id) must not hold control characters such as a "
              "line break; byte 2 is one")
        << refused;

    client_.close();
}

// A composer push whose alert carries `number`, with about 3 KB of the app's own data: twenty
// of them, the recent list's most, make a recent list of about 60 KB.
std::string numberedPayload(int number) {
    return nlohmann::json{{"aps", {{"alert", "Push " + std::to_string(number)}}},
                          {"data", std::string(3000, '.')}}
        .dump();
}

std::string sendMessage(int id, const std::string& payload) {
    return nlohmann::json{{"type", "send"},      {"id", id},       {"payload", payload},
                          {"pushType", "alert"}, {"priority", 10}, {"collapseId", ""}}
        .dump();
}

std::string checkMessage(int id) {
    return nlohmann::json{
        {"type", "check"},     {"id", id},       {"payload", R"({"aps":{"alert":"Meanwhile"}})"},
        {"pushType", "alert"}, {"priority", 10}, {"collapseId", ""}}
        .dump();
}

// The numbers of numberedPayload()'s pushes in a recent list (a "recent" message or
// recent.json), in its order; 0 for any other push.
std::vector<int> numbersIn(const nlohmann::json& list) {
    std::vector<int> numbers;
    if (!list.is_object() || !list.contains("recent") || !list["recent"].is_array()) {
        return numbers;
    }
    for (const auto& entry : list["recent"]) {
        const auto payload =
            entry.is_object() && entry.contains("payload")
                ? nlohmann::json::parse(entry["payload"].get<std::string>(), nullptr, false)
                : nlohmann::json();
        const auto alert = payload.is_object() && payload.contains("aps")
                               ? payload["aps"].value("alert", nlohmann::json())
                               : nlohmann::json();
        int number = 0;
        numbers.push_back(alert.is_string() && std::sscanf(alert.get<std::string>().c_str(),
                                                           "Push %d", &number) == 1
                              ? number
                              : 0);
    }
    return numbers;
}

// The recent list after pushes taken in `accepted`'s order: the newest first, at most as many
// as the list keeps.
std::vector<int> newestFirst(const std::vector<int>& accepted) {
    std::vector<int> list(accepted.rbegin(), accepted.rend());
    if (list.size() > kMaxRecentPayloads) {
        list.resize(kMaxRecentPayloads);
    }
    return list;
}

// How corvane answers a send that the page has too many sends under way for.
std::string tooManySendsInFlight() {
    return "too many sends in flight: a page has at most " +
           std::to_string(ComposerSender::kMaxSendsInFlightPerPage) +
           " under way; send again once their answers have come";
}

// A page that sends as fast as it can (a script in a loop) while reading what comes, as a
// page does: every send is answered once, sent or refused for the sends it has under way, and
// the page stays connected; another page's check is answered meanwhile; and once corvane
// stops, recent.json holds the list the page was sent last.
TEST_F(HeadlessHostTest, AFloodOfSendsFromOnePageIsAnsweredAndLeavesOtherPagesServed) {
    ASSERT_FALSE(allowNotificationsOnTheHomeScreen().empty());
    constexpr int kSends = 500;
    // Hundreds of them go through pushd and back to the phone, each a push the phone presents.
    constexpr auto kFloodDeadline = 3 * kDeadline;
    std::vector<std::string> sends;
    for (int id = 1; id <= kSends; ++id) {
        sends.push_back(sendMessage(id, numberedPayload(id)));
    }
    test::ShellSocketClient otherPage;
    otherPage.connect(host_.port, "/?secret=" + host_.secret);

    // What the flooding page hears; its thread writes these until it is joined.
    std::map<int, int> answersPerSend;
    std::vector<int> accepted;  // in the order of their answers
    std::vector<nlohmann::json> otherAnswers;
    std::vector<int> lastRecentList;
    std::promise<void> underWay;
    bool toldUnderWay = false;
    const auto tellUnderWay = [&underWay, &toldUnderWay] {
        if (!toldUnderWay) {
            toldUnderWay = true;
            underWay.set_value();
        }
    };
    std::future<void> answering = underWay.get_future();
    bool pageServed = false;
    std::thread flood([&] {
        pageServed = client_.sendAllWhileReading(
            sends,
            [&](const std::string& text) {
                // Only the composer's messages are looked into: parsing every state and
                // inspector update too would make this page far slower than a browser.
                if (text.find(R"("type":"sent")") == std::string::npos &&
                    text.find(R"("type":"recent")") == std::string::npos) {
                    return true;
                }
                const auto message = nlohmann::json::parse(text, nullptr, false);
                const std::string type = message.is_object() ? message.value("type", "") : "";
                if (type == "sent") {
                    tellUnderWay();
                    const int id = message.value("id", 0);
                    ++answersPerSend[id];
                    if (message.value("ok", false) && message.value("status", 0) == 200) {
                        accepted.push_back(id);
                    } else if (message.value("problem", "") != tooManySendsInFlight()) {
                        otherAnswers.push_back(message);
                    }
                } else if (type == "recent") {
                    lastRecentList = numbersIn(message);
                }
                // Done once every send is answered and the last list has come.
                return !(answersPerSend.size() == kSends &&
                         lastRecentList == newestFirst(accepted));
            },
            kFloodDeadline);
        tellUnderWay();
    });
    {
        // Joined however this block ends.
        const std::unique_ptr<std::thread, void (*)(std::thread*)> joined(
            &flood, [](std::thread* thread) { thread->join(); });
        EXPECT_EQ(answering.wait_for(kDeadline), std::future_status::ready);
        otherPage.sendText(checkMessage(1));
        const auto checked = messagesUntil(otherPage, "checked", [](const nlohmann::json& message) {
                                 return message.value("id", 0) == 1;
                             }).back();
        EXPECT_TRUE(checked.is_object() && checked.value("ok", false)) << checked;
        otherPage.close();
    }

    EXPECT_TRUE(pageServed) << answersPerSend.size() << " of " << kSends << " sends answered";
    EXPECT_EQ(answersPerSend.size(), static_cast<std::size_t>(kSends));
    for (const auto& [id, answers] : answersPerSend) {
        EXPECT_EQ(answers, 1) << "send " << id;
    }
    EXPECT_TRUE(otherAnswers.empty()) << otherAnswers.front();
    ASSERT_FALSE(accepted.empty());
    if (pageServed) {
        // The page is still connected and answered.
        client_.sendText(checkMessage(kSends + 1));
        EXPECT_FALSE(waitForMessage("checked", [](const nlohmann::json& message) {
                         return message.value("id", 0) == kSends + 1;
                     }).is_null());
    }

    stopHost();
    std::ifstream stored(std::filesystem::path(options_.stateDir) / "recent.json");
    const auto onDisk = nlohmann::json::parse(stored, nullptr, false);
    EXPECT_EQ(numbersIn(onDisk), newestFirst(accepted)) << onDisk.dump().substr(0, 200);
}

// A push sent again while it is the newest leaves the recent list as it was: no page is sent
// the list again. A new one goes to every page.
TEST_F(HeadlessHostTest, TheRecentListGoesToThePagesWhenItChanges) {
    ASSERT_FALSE(allowNotificationsOnTheHomeScreen().empty());
    test::ShellSocketClient otherPage;
    otherPage.connect(host_.port, "/?secret=" + host_.secret);
    const auto sent = [](int id) {
        return [id](const nlohmann::json& message) { return message.value("id", 0) == id; };
    };
    const auto recentListsIn = [](const std::vector<nlohmann::json>& messages) {
        std::vector<std::vector<int>> lists;
        for (const auto& message : messages) {
            if (message.is_object() && message.value("type", "") == "recent") {
                lists.push_back(numbersIn(message));
            }
        }
        return lists;
    };

    client_.sendText(sendMessage(1, numberedPayload(7)));
    const auto first = messagesUntil(client_, "sent", sent(1));
    ASSERT_TRUE(first.back().is_object());
    EXPECT_EQ(first.back().value("status", 0), 200) << first.back();
    if (recentListsIn(first).empty()) {
        EXPECT_FALSE(waitForMessage("recent", [](const nlohmann::json& message) {
                         return numbersIn(message) == std::vector<int>{7};
                     }).is_null());
    }

    client_.sendText(sendMessage(2, numberedPayload(7)));
    auto again = messagesUntil(client_, "sent", sent(2));
    ASSERT_TRUE(again.back().is_object());
    EXPECT_EQ(again.back().value("status", 0), 200) << again.back();
    client_.sendText(checkMessage(3));
    const auto after = messagesUntil(client_, "checked", sent(3));
    again.insert(again.end(), after.begin(), after.end());
    EXPECT_EQ(recentListsIn(again), std::vector<std::vector<int>>{});

    // The other page: the list when it connected, then the one change.
    otherPage.sendText(checkMessage(1));
    EXPECT_EQ(recentListsIn(messagesUntil(otherPage, "checked", sent(1))),
              (std::vector<std::vector<int>>{{}, {7}}));
}

// Removing the app takes its token, decision, badge and screen with it, and pushd refuses its
// token from then on; installed again, the app's launch is a first launch that asks again and
// is given a new token. Whether it is on the phone outlives a restart.
TEST_F(HeadlessHostTest, ARemovedAppsTokenIsUnregisteredAndItsNewInstallGetsANewOne) {
    const std::string oldToken = allowNotificationsOnTheHomeScreen();
    ASSERT_FALSE(oldToken.empty());
    ASSERT_EQ(connectProvider()
                  ->call(alertPush(oldToken, token_, R"({"aps":{"alert":"Hi","badge":4}})"))
                  .status,
              200);
    ASSERT_FALSE(waitForPhone([](const nlohmann::json& phone) {
                     return phone.value("badge", 0) == 4;
                 }).is_null());

    const auto removing = unixMillisecondsNow();
    client_.sendText(R"({"type":"removeApp"})");
    const auto removed = waitForPhone(
        [](const nlohmann::json& phone) { return !phone.value("appInstalled", true); });
    ASSERT_FALSE(removed.is_null());
    EXPECT_EQ(removed.value("screen", ""), "home");
    EXPECT_EQ(removed.value("badge", -1), 0);
    EXPECT_FALSE(removed.value("notificationsAllowed", true));
    EXPECT_TRUE(removed["banners"].empty());
    EXPECT_TRUE(removed["notificationCenter"]["stacks"].empty());
    EXPECT_TRUE(removed["tree"].is_null()) << "the app's screen went with it";

    // pushd hears of it at once: the token is Unregistered from the moment of removal.
    std::optional<pushd::testing::ProviderAnswer> gone;
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (std::chrono::steady_clock::now() < deadline) {
        gone = connectProvider()->call(alertPush(oldToken, token_));
        if (gone->status != 200) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->status, 410) << gone->body;
    EXPECT_EQ(gone->reason(), "Unregistered");
    EXPECT_GE(gone->json().value("timestamp", std::int64_t{0}), removing);
    client_.sendText(R"({"type":"openApp"})");  // no icon to tap

    // Removed across a restart.
    client_.close();
    stopHost();
    startHost();
    test::ShellSocketClient page;
    page.connect(host_.port, "/?secret=" + host_.secret);
    const auto phoneOnPage = [&page](const std::function<bool(const nlohmann::json&)>& wanted) {
        const auto frame = messagesUntil(page, "phone", [&wanted](const nlohmann::json& message) {
                               return message.contains("phone") && wanted(message["phone"]);
                           }).back();
        return frame.is_null() ? frame : frame["phone"];
    };
    const auto restarted = phoneOnPage([](const nlohmann::json&) { return true; });
    ASSERT_FALSE(restarted.is_null());
    EXPECT_FALSE(restarted.value("appInstalled", true));
    EXPECT_EQ(restarted.value("screen", ""), "home");
    EXPECT_TRUE(restarted["tree"].is_null());

    page.sendText(R"({"type":"installApp"})");
    ASSERT_FALSE(phoneOnPage([](const nlohmann::json& phone) {
                     return phone.value("appInstalled", false) &&
                            phone.value("screen", "") == "home";
                 }).is_null());
    page.sendText(R"({"type":"openApp"})");
    const auto asked = phoneOnPage([](const nlohmann::json& phone) {
        return phone.contains("alert") && phone.value("screen", "") == "app";
    });
    ASSERT_FALSE(asked.is_null()) << "a first launch asks again";
    EXPECT_EQ(tokenOnScreen(asked), "");
    page.sendText(R"({"type":"alert","allow":true})");
    const auto registered =
        phoneOnPage([](const nlohmann::json& phone) { return !tokenOnScreen(phone).empty(); });
    ASSERT_FALSE(registered.is_null());
    const std::string newToken = tokenOnScreen(registered);
    EXPECT_NE(newToken, oldToken);
    EXPECT_EQ(connectProvider()->call(alertPush(oldToken, token_)).status, 410);
    EXPECT_EQ(connectProvider()->call(alertPush(newToken, token_)).status, 200);
    page.close();
}

// A provider API that takes connections and never says a word: the sends to it stay under way
// (for its 15 s to connect).
class HeadlessHostSilentProviderTest : public HeadlessHostTest {
  protected:
    std::string providerUrl() const override {
        return "https://127.0.0.1:" + std::to_string(silentProvider_.local_endpoint().port());
    }

    boost::asio::io_context silentContext_;
    boost::asio::ip::tcp::acceptor silentProvider_{silentContext_,
                                                   {boost::asio::ip::address_v4::loopback(), 0}};
};

// One page has a few sends under way at most: the next is refused at once. Another page's
// sends are its own: its send goes under way, answered after its check that followed.
TEST_F(HeadlessHostSilentProviderTest, APageHasAFewSendsUnderWayAtMostAndTheNextIsRefused) {
    ASSERT_FALSE(allowNotificationsOnTheHomeScreen().empty());
    const int bound = static_cast<int>(ComposerSender::kMaxSendsInFlightPerPage);
    for (int id = 1; id <= bound + 1; ++id) {
        client_.sendText(sendMessage(id, numberedPayload(id)));
    }
    const auto refused = waitForMessage("sent", [](const nlohmann::json&) { return true; });
    ASSERT_TRUE(refused.is_object());
    EXPECT_EQ(refused.value("id", 0), bound + 1) << refused;
    EXPECT_EQ(refused.value("ok", true), false) << refused;
    EXPECT_EQ(refused.value("problem", ""), tooManySendsInFlight()) << refused;

    test::ShellSocketClient otherPage;
    otherPage.connect(host_.port, "/?secret=" + host_.secret);
    otherPage.sendText(sendMessage(1, numberedPayload(100)));
    otherPage.sendText(checkMessage(2));
    for (const auto& message : messagesUntil(
             otherPage, "checked", [](const nlohmann::json& m) { return m.value("id", 0) == 2; })) {
        EXPECT_NE(message.value("type", ""), "sent") << message;
    }
}

}  // namespace
}  // namespace corvane
