#include "screen/NotificationsView.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "HeadlessRenderer.h"
#include "PlatformFixture.h"
#include "platform/ui/ViewGraph.h"
#include "relay/BuildSettings.h"

namespace corvane {
namespace {

using testing::HeadlessRenderer;

// The screen shown on its own, with a manager made by the test.
class NotificationsViewTest : public testing::PlatformFixture {
  protected:
    RefPtr<NotificationManager> manager = NotificationManager::create();
    int providerCalls = 0;
    StringsTable strings;
    HeadlessRenderer renderer;
    bool disabledSurroundings = false;
    std::shared_ptr<ViewGraph> scene;

    void show() {
        scene = ViewGraph::create(
            [this] {
                View screen(NotificationsView([this] {
                    ++providerCalls;
                    return manager;
                }));
                return disabledSurroundings ? screen.disabled(true) : screen;
            },
            strings, renderer);
        scene->show();
        mainQueue.runUntilIdle();
    }
    void setStatus(const std::string& status) {
        manager->notificationStatus = status;
        mainQueue.runUntilIdle();
    }
    void type(const std::string& placeholder, const std::string& text) {
        const RenderedNode* field = renderer.field(placeholder);
        ASSERT_NE(field, nullptr) << placeholder;
        ASSERT_TRUE(scene->setText(field->id, text));
        mainQueue.runUntilIdle();
    }
    bool tap(const std::string& label) {
        const RenderedNode* button = renderer.button(label);
        const bool tapped = button != nullptr && scene->tap(button->id);
        mainQueue.runUntilIdle();
        return tapped;
    }
    // The action section: the form's third section.
    const RenderedNode& actionSection() const {
        const RenderedNode& form = renderer.root().children.at(0).children.at(0);
        EXPECT_EQ(form.kind, ViewKind::Form);
        return form.children.at(2);
    }
};

TEST_F(NotificationsViewTest, ActionSectionFollowsStatusAndContent) {
    const std::string required = "Notifications are required to continue";
    const std::string needsText = "A Title or Subtitle is required to send a notification";
    const std::string send = "Send Notification and Leave App";
    const struct {
        std::string status, title, subtitle;
        std::string button;
        bool enabled;
        std::string footer;
        NotificationsView::ActionSection section;
    } cases[] = {
        {"Unknown", "", "", "Enable Notifications", true, required,
         NotificationsView::ActionSection::requestPermission},
        {"Unknown", "Hi", "", "Enable Notifications", true, required,
         NotificationsView::ActionSection::requestPermission},
        {"Denied", "", "", "Enable Notifications", true, required,
         NotificationsView::ActionSection::openSettings},
        {"Not Determined", "", "", send, false, needsText, NotificationsView::ActionSection::send},
        {"Authorized", "", "", send, false, needsText, NotificationsView::ActionSection::send},
        {"Authorized", " ", "", send, true, "", NotificationsView::ActionSection::send},
        {"Authorized", "", "Sub", send, true, "", NotificationsView::ActionSection::send},
        {"Authorized", "\n", "x", send, true, "", NotificationsView::ActionSection::send},
        {"denied", "", "", send, false, needsText, NotificationsView::ActionSection::send},
        {"UNKNOWN", "T", "", send, true, "", NotificationsView::ActionSection::send},
        {"Provisional", "T", "", send, true, "", NotificationsView::ActionSection::send},
    };
    show();
    for (const auto& each : cases) {
        SCOPED_TRACE(each.status + " / '" + each.title + "' / '" + each.subtitle + "'");
        type("Title", each.title);
        type("Subtitle", each.subtitle);
        setStatus(each.status);

        NotificationsView view([this] { return manager; });
        view.notificationTitle.set(each.title);
        view.notificationSubtitle.set(each.subtitle);
        EXPECT_EQ(view.actionSection(), each.section);

        const RenderedNode& section = actionSection();
        ASSERT_EQ(section.children.size(), 1u);
        EXPECT_TRUE(section.header.empty());
        EXPECT_EQ(HeadlessRenderer::label(section.children[0]), each.button);
        EXPECT_EQ(section.children[0].isEnabled, each.enabled);
        ASSERT_EQ(section.footer.size(), 1u);
        EXPECT_EQ(section.footer[0].text, each.footer);
        EXPECT_EQ(section.footer[0].font, Font::subheadline);
    }
}

TEST_F(NotificationsViewTest, EnableNotificationsAsksOrOpensSettingsByStatus) {
    show();
    const std::size_t requestsAtStart = notificationCenter.requestedOptions().size();
    ASSERT_TRUE(tap("Enable Notifications"));
    EXPECT_EQ(notificationCenter.requestedOptions().size(), requestsAtStart + 1);
    EXPECT_TRUE(application.openedURLs.empty());

    setStatus("Denied");
    ASSERT_TRUE(tap("Enable Notifications"));
    EXPECT_EQ(notificationCenter.requestedOptions().size(), requestsAtStart + 1);
    ASSERT_EQ(application.openedURLs.size(), 1u);
    EXPECT_EQ(application.openedURLs[0], std::string(UIApplicationOpenSettingsURLString));
    EXPECT_TRUE(application.openedWithEmptyOptionsAndNoCompletion[0]);
}

TEST_F(NotificationsViewTest, DisabledSurroundingsKeepTheSendButtonDisabled) {
    show();
    setStatus("Authorized");
    type("Title", "Hello");
    ASSERT_TRUE(actionSection().children[0].isEnabled);

    disabledSurroundings = true;
    scene->setNeedsEvaluation();
    mainQueue.runUntilIdle();
    EXPECT_FALSE(actionSection().children[0].isEnabled);
    EXPECT_EQ(actionSection().footer[0].text, "") << "the footer follows the content alone";
    EXPECT_FALSE(tap("Send Notification and Leave App"));
    EXPECT_TRUE(application.sentActions.empty());
}

TEST_F(NotificationsViewTest, FirstDisplayRefreshesAndRequestsOnceAndTheSubtitleRefreshesOnce) {
    ASSERT_EQ(notificationCenter.calls(), std::vector<std::string>{"settings"});
    show();
    // Construction's query, then the screen's refresh and request and the field's refresh, in
    // the framework's order; more evaluations add nothing.
    type("Title", "a");
    type("Title", "ab");
    setStatus("Authorized");
    EXPECT_EQ(notificationCenter.settingsQueryCount(), 3u);
    EXPECT_EQ(notificationCenter.requestedOptions().size(), 1u);
    EXPECT_GE(scene->evaluationCount(), 4u);
}

TEST_F(NotificationsViewTest, ForegroundEventsRefreshAndRequestOnlyWhileTheFormIsShown) {
    defaultCenter.post(UIApplicationWillEnterForegroundNotification);
    EXPECT_EQ(notificationCenter.settingsQueryCount(), 1u) << "nothing subscribed before showing";

    show();
    const std::size_t settingsAfterShow = notificationCenter.settingsQueryCount();
    const std::size_t requestsAfterShow = notificationCenter.requestedOptions().size();
    setStatus("Authorized");  // Rebuilds keep one subscription.
    defaultCenter.post(UIApplicationWillEnterForegroundNotification);
    defaultCenter.post(UIApplicationWillEnterForegroundNotification, &application);
    EXPECT_EQ(notificationCenter.settingsQueryCount(), settingsAfterShow + 2);
    EXPECT_EQ(notificationCenter.requestedOptions().size(), requestsAfterShow + 2);

    scene->remove();
    defaultCenter.post(UIApplicationWillEnterForegroundNotification);
    EXPECT_EQ(notificationCenter.settingsQueryCount(), settingsAfterShow + 2);
    EXPECT_EQ(defaultCenter.subscriberCount(UIApplicationWillEnterForegroundNotification), 0u);
}

TEST_F(NotificationsViewTest, TypedTextSurvivesStatusChangesAndRebuilds) {
    show();
    type("Title", "Hello");
    type("Subtitle", "World");
    setStatus("Denied");
    setStatus("Authorized");
    manager->pushNotificationToken = "beef";
    mainQueue.runUntilIdle();

    EXPECT_EQ(renderer.field("Title")->value, "Hello");
    EXPECT_EQ(renderer.field("Subtitle")->value, "World");
    EXPECT_EQ(providerCalls, 1);
}

TEST_F(NotificationsViewTest, CopyTokenPutsTheCurrentTokenOnThePasteboard) {
    show();
    const RenderedNode* tokenRow = renderer.text("No Token");
    ASSERT_NE(tokenRow, nullptr);
    ASSERT_EQ(tokenRow->contextMenu.size(), 1u);
    const RenderedNode& item = tokenRow->contextMenu[0];
    EXPECT_EQ(HeadlessRenderer::label(item), "Copy Token");
    ASSERT_EQ(item.children.size(), 2u);
    EXPECT_EQ(item.children[1].systemImageName, "doc.on.doc");
    EXPECT_EQ(tokenRow->lineLimit, 1);
    EXPECT_EQ(tokenRow->minimumScaleFactor, 0.01);

    ASSERT_TRUE(tap("Copy Token"));
    EXPECT_EQ(pasteboard.string(), "No Token");

    manager->setPushNotificationToken({0xc0, 0xff, 0xee});
    mainQueue.runUntilIdle();
    ASSERT_TRUE(tap("Copy Token"));
    EXPECT_EQ(pasteboard.string(), "c0ffee");
}

TEST_F(NotificationsViewTest, FixedTextsAreKeysButStatusAndTokenShowVerbatim) {
    strings = StringsTable({{"Corvane", "Corvane (de)"},
                            {"Notification Status", "Benachrichtigungsstatus"},
                            {"Enable Notifications", "Mitteilungen erlauben"},
                            {"Denied", "Abgelehnt"},
                            {"No Token", "Kein Token"}});
    show();
    setStatus("Denied");

    EXPECT_EQ(renderer.root().children[0].navigationTitle, "Corvane (de)");
    EXPECT_NE(renderer.text("Benachrichtigungsstatus"), nullptr);
    EXPECT_NE(renderer.button("Mitteilungen erlauben"), nullptr);
    EXPECT_NE(renderer.text("Denied"), nullptr);
    EXPECT_NE(renderer.text("No Token"), nullptr);
    EXPECT_EQ(renderer.text("Abgelehnt"), nullptr);
    EXPECT_EQ(renderer.text("Kein Token"), nullptr);
}

TEST_F(NotificationsViewTest, LayoutFromTheTopDown) {
    show();
    const RenderedNode& root = renderer.root();
    EXPECT_EQ(root.kind, ViewKind::NavigationView);
    EXPECT_EQ(root.navigationViewStyle, NavigationViewStyle::stack);
    EXPECT_TRUE(root.hasAppearAction);

    const RenderedNode& column = root.children.at(0);
    EXPECT_EQ(column.kind, ViewKind::VStack);
    EXPECT_EQ(column.alignment, HorizontalAlignment::center);
    EXPECT_EQ(column.spacing, 10.0);
    EXPECT_EQ(column.navigationTitle, "Corvane");

    const RenderedNode& form = column.children.at(0);
    EXPECT_TRUE(form.hasReceiveSubscription);
    ASSERT_EQ(form.children.size(), 3u);
    const RenderedNode& editor = form.children[0];
    EXPECT_EQ(editor.header.at(0).text, "Notification Editor");
    EXPECT_EQ(editor.header.at(0).font, Font::headline);
    EXPECT_TRUE(editor.footer.empty());
    EXPECT_EQ(editor.children.at(0).text, "Title");
    EXPECT_FALSE(editor.children.at(0).hasAppearAction);
    EXPECT_EQ(editor.children.at(1).text, "Subtitle");
    EXPECT_TRUE(editor.children.at(1).hasAppearAction);

    const RenderedNode& status = form.children[1];
    EXPECT_EQ(status.header.at(0).text, "Notification Status");
    EXPECT_EQ(status.header.at(0).font, std::nullopt);
    EXPECT_EQ(status.children.at(0).text, "Unknown");
    EXPECT_EQ(status.children.at(1).text, "No Token");

    const RenderedNode& footer = column.children.at(1);
    EXPECT_EQ(footer.kind, ViewKind::VStack);
    EXPECT_EQ(footer.spacing, std::nullopt);
    ASSERT_EQ(footer.children.size(), 2u);
    EXPECT_EQ(footer.children[0].foregroundColor, Color::secondary);
    EXPECT_EQ(footer.children[1].foregroundColor, Color::red);
    EXPECT_EQ(footer.children[1].text, relayBaseAddress);
}

TEST_F(NotificationsViewTest, SendLeavesAtOnceAndSendsAQuarterSecondAfterEachTap) {
    device.set("iPad", "17.4.1");
    show();
    setStatus("Authorized");
    manager->setPushNotificationToken({0x0a, 0x0b});
    type("Title", "First");

    ASSERT_TRUE(tap("Send Notification and Leave App"));
    ASSERT_EQ(application.sentActions.size(), 1u);
    EXPECT_EQ(application.sentActions[0].action, "suspend");
    EXPECT_EQ(application.sentActions[0].target, &application);
    EXPECT_TRUE(application.sentActions[0].hadSender);
    EXPECT_FALSE(application.sentActions[0].hadEvent);

    mainQueue.advance(std::chrono::milliseconds(100));
    ASSERT_TRUE(tap("Send Notification and Leave App"));
    mainQueue.advance(std::chrono::milliseconds(149));
    EXPECT_TRUE(urlSession.sent.empty()) << "nothing before 0.25 s";
    type("Title", "Changed");  // Read when the send runs, not at the tap.
    mainQueue.advance(std::chrono::milliseconds(2));
    ASSERT_EQ(urlSession.sent.size(), 1u);
    mainQueue.advance(std::chrono::milliseconds(98));
    EXPECT_EQ(urlSession.sent.size(), 1u);
    mainQueue.advance(std::chrono::milliseconds(2));
    ASSERT_EQ(urlSession.sent.size(), 2u);

    for (const URLRequest& request : urlSession.sent) {
        EXPECT_EQ(request.url().absoluteString(), std::string(relayBaseAddress) + "/push/send");
        EXPECT_EQ(request.value("User-Agent"), "Corvane/1.00 | iPadOS 17.4.1");
        EXPECT_EQ(testing::RecordingURLSession::bodyMember(request, "title"), "Changed");
        EXPECT_EQ(testing::RecordingURLSession::bodyMember(request, "deviceToken"), "0a0b");
    }
    EXPECT_EQ(renderer.field("Title")->value, "Changed") << "texts stay after a send";
}

TEST_F(NotificationsViewTest, SendWithoutContentStillLeavesAndSends) {
    show();
    NotificationsView view([this] { return manager; });
    view.sendNotificationAndLeave();
    mainQueue.advance(std::chrono::milliseconds(250));
    ASSERT_EQ(application.sentActions.size(), 1u);
    ASSERT_EQ(urlSession.sent.size(), 1u);
    EXPECT_EQ(testing::RecordingURLSession::bodyMember(urlSession.sent[0], "deviceToken"),
              "No Token");
}

}  // namespace
}  // namespace corvane
