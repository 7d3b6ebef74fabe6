#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "PushdFixture.h"

// What pushd keeps on behalf of a device that does not keep up: a device that stops reading is
// let go once its backlog passes a byte cap, and refusals that anyone can cause (requests with
// no valid provider token) reach a device at a bounded rate, counted rather than each sent.

namespace corvane::pushd::testing {
namespace {

using DeviceBacklog = PushdFixture;

// The largest payload a push may have (VoIP's 5120 bytes), so that few pushes make a backlog.
// VoIP pushes go to a token registered for the app's VoIP topic.
const std::string kVoipTopic = "dev.corvane.Corvane.voip";

std::string voipPayload() {
    const std::string shell = R"({"aps":{},"fill":""})";
    return R"({"aps":{},"fill":")" + std::string(5120 - shell.size(), 'x') + R"("})";
}

ProviderCall voipPush(const std::string& deviceToken, const std::string& providerToken,
                      std::int64_t expiration) {
    return ProviderCall{
        "POST",
        "/3/device/" + deviceToken,
        {"authorization: bearer " + providerToken, "apns-topic: dev.corvane.Corvane.voip",
         "apns-push-type: voip", "apns-expiration: " + std::to_string(expiration)},
        voipPayload()};
}

std::string apnsIdOf(int index) {
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", index);
    return text;
}

// A device that stops reading while pushes for it pile up is disconnected once its queue passes
// the byte cap, long before the message cap (fewer pushes are sent than that cap allows), and
// pushd says so without the device token. Its latest push stays stored for its return.
TEST_F(DeviceBacklog, ADeviceThatStopsReadingIsDroppedOnceItsQueuePassesTheByteCap) {
    auto device = connectDevice();
    const auto deviceToken = device->registerDevice("slow-device", kVoipTopic);
    ASSERT_FALSE(deviceToken.empty());

    // Fewer than the 4096 queued messages at which a device was already dropped, but several
    // times the byte cap and the socket buffers together.
    constexpr int kPushes = 3500;
    const auto expiration = unixNow() + 3600;
    auto provider = connectProvider();
    int accepted = 0;
    ASSERT_TRUE(provider->callContinuously(
        kPushes, 20,
        [&](int index) {
            auto call = voipPush(deviceToken, token_, expiration);
            call.headers.push_back("apns-id: " + apnsIdOf(index));
            return call;
        },
        [&](int, const ProviderAnswer& answer) { accepted += answer.status == 200 ? 1 : 0; }));
    EXPECT_EQ(accepted, kPushes);

    ASSERT_TRUE(pushd_->waitForOutput("fell behind")) << pushd_->output();
    const auto output = pushd_->output();
    const auto said = output.find("fell behind");
    const auto newlineBefore = output.rfind('\n', said);
    const auto lineStart = newlineBefore == std::string::npos ? 0 : newlineBefore + 1;
    const auto line = output.substr(lineStart, output.find('\n', said) - lineStart);
    EXPECT_NE(line.find("slow-device"), std::string::npos) << line;
    EXPECT_EQ(output.find(deviceToken), std::string::npos) << "a device token in full in the log";
    // Said once, however many pushes came after.
    EXPECT_EQ(output.find("fell behind", output.find("fell behind") + 1), std::string::npos)
        << output;

    // What the socket still held arrives, then the connection ends.
    EXPECT_TRUE(device->waitForClose().has_value());

    // The pushes went several at once, so the last of them is the one sent on its own.
    auto last = voipPush(deviceToken, token_, expiration);
    last.headers.push_back("apns-id: " + apnsIdOf(kPushes));
    ASSERT_EQ(provider->call(last).status, 200);
    auto back = connectDevice();
    ASSERT_EQ(back->registerDevice("slow-device", kVoipTopic), deviceToken);
    const auto stored = back->waitForMessage("push");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->value("apnsId", ""), apnsIdOf(kPushes));
    EXPECT_EQ(stored->value("stored", false), true);
}

// A stranger who knows a device token and sends requests without a valid provider token cannot
// make pushd send (and buffer) a message per request: after a short burst the device hears at
// most one such refusal a second, the rest counted per reason in the message that follows. A
// backend that authenticates still has each of its refusals told one by one.
TEST_F(DeviceBacklog, RefusalsAnyoneCanCauseReachTheDeviceAtABoundedRateAndCounted) {
    auto device = connectDevice();
    const auto deviceToken = device->registerDevice("device-a");
    ASSERT_FALSE(deviceToken.empty());

    const auto wrongKey = providerToken(unixNow(), "other-provider.p8");
    const auto withoutToken = [&] {
        auto call = alertPush(deviceToken, "");
        std::erase_if(call.headers, [](const std::string& header) {
            return header.starts_with("authorization:");
        });
        return call;
    };
    const std::pair<std::string, std::function<ProviderCall()>> strangers[] = {
        {"InvalidProviderToken", [&] { return alertPush(deviceToken, wrongKey); }},
        {"MissingProviderToken", withoutToken},
    };
    constexpr int kRounds = 60;
    std::map<std::string, std::int64_t> sent;
    std::vector<std::string> badPriorityIds;

    const auto start = std::chrono::steady_clock::now();
    auto backend = connectProvider();
    for (int round = 0; round < kRounds; ++round) {
        // pushd ends a connection at its third refused provider token.
        auto stranger = connectProvider();
        for (int attempt = 0; attempt < 3; ++attempt) {
            const auto& [reason, makeCall] = strangers[(round + attempt) % 2];
            const auto answer = stranger->call(makeCall());
            ASSERT_EQ(answer.status, 403) << answer.body;
            ASSERT_EQ(answer.reason(), reason);
            ++sent[reason];
        }
        if (round % 10 == 0) {
            auto call = alertPush(deviceToken, token_);
            std::erase(call.headers, "apns-priority: 10");
            call.headers.push_back("apns-priority: 11");
            const auto answer = backend->call(call);
            ASSERT_EQ(answer.reason(), "BadPriority") << answer.body;
            badPriorityIds.push_back(answer.apnsId);
        }
    }

    std::map<std::string, std::int64_t> told;  // refusals accounted for, per reason
    std::map<std::string, int> messages;       // messages that told them
    std::vector<std::string> badPriorityTold;
    bool coalescedSeen = false;
    const auto allTold = [&] {
        return told["InvalidProviderToken"] == sent["InvalidProviderToken"] &&
               told["MissingProviderToken"] == sent["MissingProviderToken"] &&
               badPriorityTold.size() == badPriorityIds.size();
    };
    while (!allTold()) {
        const auto message = device->waitForMessage("refused");
        ASSERT_TRUE(message) << "told so far: " << told["InvalidProviderToken"] << " invalid, "
                             << told["MissingProviderToken"] << " missing";
        const auto reason = message->value("reason", "");
        const auto count = message->value("coalesced", std::int64_t{1});
        EXPECT_EQ((*message)["status"], reason == "BadPriority" ? 400 : 403) << message->dump();
        EXPECT_TRUE(message->contains("apnsId") && message->contains("refusedAt"))
            << message->dump();
        if (reason == "BadPriority") {
            EXPECT_FALSE(message->contains("coalesced")) << message->dump();
            badPriorityTold.push_back(message->value("apnsId", ""));
            continue;
        }
        EXPECT_TRUE(reason == "InvalidProviderToken" || reason == "MissingProviderToken")
            << message->dump();
        EXPECT_GE(count, 1);
        coalescedSeen = coalescedSeen || count > 1;
        told[reason] += count;
        ++messages[reason];
    }
    const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);

    EXPECT_EQ(badPriorityTold, badPriorityIds);
    EXPECT_TRUE(coalescedSeen);
    // A burst of 3, then one a second: however slowly the requests went, never one each.
    const auto bound = 3 + static_cast<int>(std::ceil(elapsed.count()));
    EXPECT_LE(messages["InvalidProviderToken"] + messages["MissingProviderToken"], bound)
        << "in " << elapsed.count() << " s";
}

}  // namespace
}  // namespace corvane::pushd::testing
