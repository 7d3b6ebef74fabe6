#include "Phone.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>

#include "RenderedNodeJson.h"
#include "logtext/LogText.h"
#include "phone/ComposerCheck.h"
#include "phone/TextFieldLimit.h"
#include "phone/UpdatePhone.h"
#include "platform/NSNotificationCenter.h"
#include "platform/ui/ViewGraph.h"

namespace corvane {

namespace {

// The shortest time between two states sent to the pages, in seconds: a change after a quiet
// moment goes out at once, and a burst (thousands of pushes at once) goes out as its latest
// state about once a display frame, so that neither corvane's send queue nor the page fall
// behind.
constexpr double kShortestFrameInterval = 0.016;

// How long a new badge may wait to be saved: a burst of pushes is one write to disk, not one
// each. corvane saves it when it stops, too.
constexpr double kBadgeSaveDelay = 0.25;

// The most inspector records in one message: a burst's changes go out over several frames, so
// that no frame carries a hundred payloads at once.
constexpr std::size_t kInspectorRecordsPerMessage = 20;

std::int64_t unixMillisecondsNow() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

PhoneSettings::NotificationDecision decisionOf(bool allowed) {
    return allowed ? PhoneSettings::NotificationDecision::allowed
                   : PhoneSettings::NotificationDecision::denied;
}

}  // namespace

Phone::Phone(DispatchQueue& mainQueue, WebShellServer& shell, PhoneSettings& settings,
             Device device, std::string topic)
    : mainQueue_(mainQueue),
      shell_(shell),
      settings_(settings),
      device_(std::move(device)),
      topic_(std::move(topic)) {
    state_.notificationsAllowed =
        settings_.notificationDecision() == PhoneSettings::NotificationDecision::allowed;
    state_.requestedOptions = settings_.requestedOptions();
    state_.grantedOptions = settings_.grantedOptions();
    state_.badge = settings_.badge();
    state_.silent = settings_.silent();
    // A phone that was locked comes back locked, with its screen off.
    state_.locked = settings_.locked();
    // A removed app stays removed across restarts: the phone starts on the home screen.
    if (!settings_.appInstalled()) {
        state_.appInstalled = false;
        state_.appRunning = false;
        state_.screen = PhoneScreen::home;
    }
    state_.focus = settings_.focus();
}

Phone::~Phone() {
    settings_.saveChanges();
}

void Phone::render(const RenderedNode& root) {
    tree_ = toJson(root);
    dispatch(AppRendered{});
}

void Phone::askForNotificationPermission(const NotificationOptions& options,
                                         std::function<void(bool allowed)> answer) {
    permissionAnswers_.push_back(std::move(answer));
    dispatch(PermissionRequested{options});
}

void Phone::leaveApp() {
    dispatch(AppSuspended{});
}

void Phone::openAppSettings() {
    dispatch(AppSettingsOpened{});
}

void Phone::receivePush(const devicechannel::PushMessage& push) {
    const auto now = unixMillisecondsNow();
    inspector_.delivered(push, now);
    dispatch(PushReceived{push.apnsId, presentationOf(push), now});
}

void Phone::pushExpired(const devicechannel::PushMessage& push) {
    inspector_.expired(push);
    scheduleBroadcast();
}

void Phone::pushReplaced(const devicechannel::PushMessage& push, const std::string& replacedBy) {
    inspector_.replacedWhileAway(push, replacedBy);
    scheduleBroadcast();
}

void Phone::pushRefused(const devicechannel::RefusedMessage& refusal) {
    inspector_.refused(refusal);
    scheduleBroadcast();
}

void Phone::pasteboardChanged() {
    dispatch(PasteboardChanged{});
}

void Phone::clientConnected(WebClientId client) {
    shell_.send(client, stateMessage());
    sendInspector(client);
}

// The whole list, in messages of a few records each; the first one tells the page to start
// afresh.
void Phone::sendInspector(WebClientId client) {
    const auto& records = inspector_.records();
    std::size_t sent = 0;
    do {
        const auto end = std::min(records.size(), sent + kInspectorRecordsPerMessage);
        std::vector<PushRecord> chunk(records.begin() + static_cast<std::ptrdiff_t>(sent),
                                      records.begin() + static_cast<std::ptrdiff_t>(end));
        shell_.send(client, toText(InspectorMessage{.records = chunk, .full = sent == 0}));
        sent = end;
    } while (sent < records.size());
}

void Phone::handleAction(WebClientId client, const PhoneEvent& action) {
    if (const auto* typed = std::get_if<TextTyped>(&action)) {
        if (const auto refusal = textUpdateRefusal(*typed)) {
            refuseText(client, *typed, *refusal);
            return;
        }
    }
    dispatch(action);
}

void Phone::answerCheck(WebClientId client, const CheckMessage& check) {
    shell_.send(client, toText(composerCheckAnswer(check, topic_)));
}

void Phone::refuseCheck(WebClientId client, const PageMessageError& error) {
    shell_.send(client, toText(composerCheckAnswer(error)));
}

// The page is told, on its open socket, and shown the text the app kept, so that the field
// does not go on showing text the app never took.
void Phone::refuseText(WebClientId client, const TextTyped& typed, const std::string& reason) {
    std::fprintf(stderr, "corvane: refused a text field update from page %llu: %s\n",
                 static_cast<unsigned long long>(client), reason.c_str());
    ViewGraph* scene = scene_ ? scene_() : nullptr;
    shell_.send(client, toText(TextRefusedMessage{
                            .nodeId = typed.nodeId,
                            .reason = reason,
                            .appText = scene ? scene->text(typed.nodeId) : std::nullopt}));
}

// The effects may call back into the phone (the app draws again, asks again); the state is
// already the new one by then, and each nested event gets its own effects.
void Phone::dispatch(const PhoneEvent& event) {
    PhoneUpdate update = updatePhone(std::move(state_), event);
    state_ = std::move(update.state);
    for (const PhoneEffect& effect : update.effects) {
        perform(effect);
    }
    // What the inspector learnt goes out with the state, or on its own.
    if (inspector_.hasChanges()) {
        scheduleBroadcast();
    }
}

void Phone::perform(const PhoneEffect& effect) {
    struct Performer {
        Phone& phone;

        // `event` for the phone after `delay`, if the phone is still there then.
        void dispatchAfter(std::chrono::seconds delay, PhoneEvent event) {
            phone.mainQueue_.asyncAfter(
                phone.mainQueue_.now() + static_cast<double>(delay.count()),
                [self = std::weak_ptr<Phone*>(phone.self_), event = std::move(event)] {
                    if (const auto alive = self.lock()) {
                        (*alive)->dispatch(event);
                    }
                });
        }

        void operator()(const PublishState&) { phone.publish(); }
        void operator()(const SaveNotificationDecision& save) {
            phone.settings_.setNotificationDecision(decisionOf(save.allowed), save.requested,
                                                    save.granted);
        }
        void operator()(const SaveFocus& save) { phone.settings_.setFocus(save.on); }
        void operator()(const SaveBadge& save) { phone.saveBadge(save.count); }
        void operator()(const SaveRingSwitch& save) { phone.settings_.setSilent(save.silent); }
        void operator()(const SaveLock& save) { phone.settings_.setLocked(save.locked); }
        void operator()(const AnswerPermissionRequests& answer) {
            auto answers = std::exchange(phone.permissionAnswers_, {});
            for (auto& pending : answers) {
                pending(answer.allowed);
            }
        }
        void operator()(const PostWillEnterForeground&) {
            NSNotificationCenter::defaultCenter().post(
                UIApplicationWillEnterForegroundNotification);
        }
        void operator()(const TypeInApp& typing) {
            if (ViewGraph* scene = phone.scene_ ? phone.scene_() : nullptr) {
                scene->setText(typing.nodeId, typing.text);
            }
        }
        void operator()(const TapInApp& tap) {
            if (ViewGraph* scene = phone.scene_ ? phone.scene_() : nullptr) {
                scene->tap(tap.nodeId);
            }
        }
        void operator()(const ScheduleBannerExpiry& expiry) {
            dispatchAfter(expiry.lifetime, BannerExpired{expiry.bannerId});
        }
        void operator()(const ScheduleLockScreenTimeout& timeout) {
            dispatchAfter(timeout.after, LockScreenTimedOut{timeout.wake});
        }
        void operator()(const RecordPushOutcome& outcome) {
            phone.inspector_.recordOutcome(outcome);
        }
        // The old instance's requests die with it; its tree leaves the page.
        void operator()(const EndApp&) {
            phone.permissionAnswers_.clear();
            if (phone.lifecycle_.terminate) {
                phone.lifecycle_.terminate();
            }
            phone.tree_ = nlohmann::json();
        }
        void operator()(const LaunchApp&) {
            if (phone.lifecycle_.launch) {
                phone.lifecycle_.launch();
            }
        }
        void operator()(const SaveAppRemoved&) {
            phone.settings_.setAppRemoved(unixMillisecondsNow());
        }
        void operator()(const SaveAppInstalled&) { phone.settings_.setAppInstalled(); }
        void operator()(const RetireDeviceToken&) {
            const auto removedAt = phone.settings_.removalToDeliver();
            if (removedAt && phone.lifecycle_.retireToken) {
                phone.lifecycle_.retireToken(*removedAt);
            }
        }
        void operator()(const LogLine& line) {
            // A line may quote what pushd sent (a push's id).
            std::fprintf(stderr, "corvane: %s\n",
                         logtext::escaped(line.text, logtext::kShownMessageBytes).c_str());
        }
    };
    std::visit(Performer{*this}, effect);
}

void Phone::publish() {
    stateChanged_ = true;
    scheduleBroadcast();
}

// The state and the inspector's changes share one pace.
void Phone::scheduleBroadcast() {
    if (publishScheduled_) {
        return;  // What has changed goes out then.
    }
    if (!lastPublished_ || mainQueue_.now() >= *lastPublished_ + kShortestFrameInterval) {
        broadcastNow();
        return;
    }
    publishScheduled_ = true;
    mainQueue_.asyncAfter(*lastPublished_ + kShortestFrameInterval,
                          [self = std::weak_ptr<Phone*>(self_)] {
                              if (const auto alive = self.lock()) {
                                  (*alive)->publishScheduled_ = false;
                                  (*alive)->broadcastNow();
                              }
                          });
}

void Phone::saveBadge(std::int64_t count) {
    settings_.setBadge(count);
    if (badgeSaveScheduled_) {
        return;
    }
    badgeSaveScheduled_ = true;
    mainQueue_.asyncAfter(mainQueue_.now() + kBadgeSaveDelay,
                          [self = std::weak_ptr<Phone*>(self_)] {
                              if (const auto alive = self.lock()) {
                                  (*alive)->badgeSaveScheduled_ = false;
                                  (*alive)->settings_.saveChanges();
                              }
                          });
}

void Phone::broadcastNow() {
    lastPublished_ = mainQueue_.now();
    if (stateChanged_) {
        stateChanged_ = false;
        shell_.broadcast(stateMessage());
        inspector_.statePublished(unixMillisecondsNow());
    }
    if (!inspector_.hasChanges()) {
        return;
    }
    // Only a part of the records: a page opened later is served the phone's state, and is sent
    // all of them when it connects.
    shell_.broadcastToOpenPages(
        toText(InspectorMessage{.records = inspector_.takeChanges(kInspectorRecordsPerMessage)}));
    // The rest of a burst's changes go in the next frames.
    if (inspector_.hasChanges()) {
        scheduleBroadcast();
    }
}

std::string Phone::stateMessage() const {
    return toText(PhoneMessage{
        .state = state_,
        .extras = {.device = device_, .tree = tree_, .pasteboard = settings_.pasteboard()}});
}

}  // namespace corvane
