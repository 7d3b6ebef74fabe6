#include <gtest/gtest.h>

#include <fstream>

#include "PushdFixture.h"

// The token state file across crashes: pushd is killed (SIGKILL, no chance to tidy up) right
// after a device was answered, and must come back with what that answer promised.

namespace corvane::pushd::testing {
namespace {

class TokenStateAfterCrash : public PushdFixture {
  protected:
    void killAndRestart() {
        EXPECT_EQ(pushd_->stop(SIGKILL), 128 + SIGKILL);
        pushd_.reset();
        startPushd();
    }

    std::filesystem::path temporaryFile() const { return stateDir_ / "tokens.json.tmp"; }
    std::filesystem::path journal() const { return stateDir_ / "tokens.journal"; }
};

nlohmann::json resetMessage() {
    return {{"type", "reset"}, {"topic", kTopic}};
}

TEST_F(TokenStateAfterCrash, RegistrationAndResetSurviveAKill) {
    const auto issued = connectDevice()->registerDevice("phone-1");
    ASSERT_FALSE(issued.empty());
    ASSERT_NO_FATAL_FAILURE(killAndRestart());

    auto device = connectDevice();
    ASSERT_EQ(device->registerDevice("phone-1"), issued);
    device->send(resetMessage());
    const auto unregistered = device->receive();
    ASSERT_TRUE(unregistered);
    ASSERT_EQ((*unregistered)["type"], "unregistered") << *unregistered;
    ASSERT_NO_FATAL_FAILURE(killAndRestart());

    const auto answer = connectProvider()->call(alertPush(issued, token_));
    EXPECT_EQ(answer.status, 410) << answer.body;
    EXPECT_EQ(answer.reason(), "Unregistered");
    const auto successor = connectDevice()->registerDevice("phone-1");
    EXPECT_FALSE(successor.empty());
    EXPECT_NE(successor, issued);
}

// A crash between writing the temporary file and the rename leaves it behind; the state is
// still the last file that was renamed into place, and later saves write over the leftover.
TEST_F(TokenStateAfterCrash, LeftoverTemporaryFileIsIgnored) {
    const auto issued = connectDevice()->registerDevice("phone-1");
    ASSERT_FALSE(issued.empty());
    EXPECT_EQ(pushd_->stop(SIGKILL), 128 + SIGKILL);
    pushd_.reset();
    {
        std::ofstream(temporaryFile())
            << R"({"version":1,"tokens":[{"deviceToken":")" << std::string(64, 'c')
            << R"(","deviceId":"phone-1","topic":"dev.corvane.Corvane"}]})";
    }
    ASSERT_NO_FATAL_FAILURE(startPushd());

    EXPECT_EQ(connectDevice()->registerDevice("phone-1"), issued);
    const auto second = connectDevice()->registerDevice("phone-2");
    ASSERT_FALSE(second.empty());
    ASSERT_NO_FATAL_FAILURE(killAndRestart());
    EXPECT_EQ(connectDevice()->registerDevice("phone-2"), second);
    EXPECT_EQ(connectDevice()->registerDevice("phone-1"), issued);
}

// When the journal cannot be written, the device is told so and given nothing a restart would
// forget: no new token, and no reset.
TEST_F(TokenStateAfterCrash, FailedSaveIsAnErrorAndChangesNothing) {
    auto kept = connectDevice();
    const auto issued = kept->registerDevice("phone-1");
    ASSERT_FALSE(issued.empty());
    // The journal holds phone-1 and is set aside while a directory takes its place.
    const auto setAside = stateDir_ / "journal.aside";
    std::filesystem::rename(journal(), setAside);
    std::filesystem::create_directory(journal());

    auto newcomer = connectDevice();
    newcomer->send({{"type", "register"}, {"deviceId", "phone-2"}, {"topic", kTopic}});
    const auto registerAnswer = newcomer->receive();
    ASSERT_TRUE(registerAnswer);
    EXPECT_EQ(*registerAnswer, (nlohmann::json{{"type", "error"}, {"reason", "InternalError"}}));
    kept->send(resetMessage());
    const auto resetAnswer = kept->receive();
    ASSERT_TRUE(resetAnswer);
    EXPECT_EQ(*resetAnswer, (nlohmann::json{{"type", "error"}, {"reason", "InternalError"}}));
    EXPECT_TRUE(pushd_->waitForOutput("cannot issue a device token"));

    // The token that could not be retired still reaches its device.
    EXPECT_EQ(connectProvider()->call(alertPush(issued, token_)).status, 200);
    const auto push = kept->receive();
    ASSERT_TRUE(push);
    EXPECT_EQ((*push)["type"], "push");

    std::filesystem::remove(journal());
    std::filesystem::rename(setAside, journal());
    ASSERT_NO_FATAL_FAILURE(killAndRestart());
    EXPECT_EQ(connectDevice()->registerDevice("phone-1"), issued);
    EXPECT_FALSE(connectDevice()->registerDevice("phone-2").empty());
}

}  // namespace
}  // namespace corvane::pushd::testing
