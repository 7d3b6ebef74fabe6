#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "DeviceChannelClient.h"
#include "ProviderClient.h"
#include "PushdProcess.h"
#include "TestPki.h"
#include "providerapi/ProviderToken.h"

namespace corvane::pushd::testing {

inline constexpr const char* kTopic = "dev.corvane.Corvane";
// A well-formed device token that pushd never issued.
inline const std::string kNeverIssued(64, 'a');

inline std::int64_t unixNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A provider token signed with a key of the test PKI ("provider" is the trusted one).
inline std::string providerToken(std::int64_t issuedAt, const std::string& keyFile = "provider.p8",
                                 const std::string& keyId = "LOCALKEY01",
                                 const std::string& teamId = "CORVANETM1") {
    const auto key = providerapi::SigningKey::fromPkcs8File(test::testPkiDir() / keyFile);
    if (!key) {
        ADD_FAILURE() << key.error().message;
        return {};
    }
    return providerapi::makeProviderToken(*key, keyId, teamId, issuedAt);
}

// Each test runs its own pushd process with its own state directory, and checks that it stops
// cleanly on SIGTERM (a sanitizer report would make it fail).
class PushdFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        stateDir_ =
            test::freshDirectory(::testing::UnitTest::GetInstance()->current_test_info()->name());
        startPushd();
        token_ = providerToken(unixNow());
    }

    void TearDown() override { stopPushd(); }

    // Added to the standard arguments by fixtures that need other limits.
    virtual std::vector<std::string> extraArguments() const { return {}; }

    void startPushd() {
        auto arguments = test::PushdProcess::standardArguments(stateDir_);
        const auto extra = extraArguments();
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        pushd_ = std::make_unique<test::PushdProcess>(arguments);
        ASSERT_TRUE(pushd_->waitUntilListening()) << pushd_->output();
    }

    void stopPushd() {
        if (pushd_) {
            EXPECT_EQ(pushd_->stop(SIGTERM), 0) << pushd_->output();
            pushd_.reset();
        }
    }

    std::unique_ptr<test::DeviceChannelClient> connectDevice() {
        return std::make_unique<test::DeviceChannelClient>(pushd_->devicePort(),
                                                           test::testPkiDir() / "ca.pem");
    }
    std::unique_ptr<ProviderClient> connectProvider() {
        return std::make_unique<ProviderClient>(pushd_->providerPort(),
                                                test::testPkiDir() / "ca.pem");
    }

    std::filesystem::path stateDir_;
    std::unique_ptr<test::PushdProcess> pushd_;
    std::string token_;  // a valid provider token, issued now
};

}  // namespace corvane::pushd::testing
