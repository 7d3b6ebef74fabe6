#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "PushdFixture.h"

// A device that registers without end: its registrations are capped, and the writes they cause
// never hold up the pushes of other devices.

namespace corvane::pushd::testing {
namespace {

nlohmann::json registerMessage(const std::string& deviceId, const std::string& topic) {
    return {{"type", "register"}, {"deviceId", deviceId}, {"topic", topic}};
}

nlohmann::json errorMessage(const std::string& reason) {
    return {{"type", "error"}, {"reason", reason}};
}

class RegistrationLimits : public PushdFixture {
  protected:
    std::vector<std::string> extraArguments() const override {
        return {"--max-topics-per-connection", "3", "--max-devices-per-address", "2"};
    }
};

TEST_F(RegistrationLimits, TopicsPerConnectionAreCappedAndTheConnectionGoesOn) {
    const std::vector<std::string> topics = {kTopic, "dev.corvane.Second", "dev.corvane.Third",
                                             "dev.corvane.Fourth"};
    auto device = connectDevice();
    std::vector<std::string> tokens;
    for (std::size_t index = 0; index < 3; ++index) {
        tokens.push_back(device->registerDevice("phone-1", topics[index]));
        ASSERT_FALSE(tokens.back().empty()) << topics[index];
    }
    device->send(registerMessage("phone-1", topics[3]));
    const auto refused = device->receive();
    ASSERT_TRUE(refused);
    EXPECT_EQ(*refused, errorMessage("TooManyTopics"));

    // What the connection holds still works: a topic it has is answered again, and its pushes
    // arrive.
    EXPECT_EQ(device->registerDevice("phone-1", topics[0]), tokens[0]);
    auto call = alertPush(tokens[0], token_);
    call.headers.push_back("apns-id: 5e000000-0000-4000-8000-000000000001");
    EXPECT_EQ(connectProvider()->call(call).status, 200);
    const auto push = device->receive();
    ASSERT_TRUE(push);
    EXPECT_EQ((*push)["apnsId"], "5e000000-0000-4000-8000-000000000001") << *push;

    // The count belongs to the connection.
    EXPECT_FALSE(connectDevice()->registerDevice("phone-1", topics[3]).empty());
}

TEST_F(RegistrationLimits, DeviceIdsPerAddressAreCappedAndKnownOnesStayWelcome) {
    const auto first = connectDevice()->registerDevice("phone-1");
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(connectDevice()->registerDevice("phone-2").empty());

    auto third = connectDevice();
    third->send(registerMessage("phone-3", kTopic));
    const auto refused = third->receive();
    ASSERT_TRUE(refused);
    EXPECT_EQ(*refused, errorMessage("TooManyDevices"));
    // The refused connection can still serve a device this address already has.
    EXPECT_EQ(third->registerDevice("phone-1"), first);

    // Closing the connections does not make room: the address keeps its two ids.
    third.reset();
    auto fourth = connectDevice();
    fourth->send(registerMessage("phone-3", kTopic));
    const auto again = fourth->receive();
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, errorMessage("TooManyDevices"));
}

// Descriptor of `path` open in process `pid`, found through /proc.
bool holdsOpen(pid_t pid, const std::filesystem::path& path) {
    std::error_code failure;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", failure)) {
        std::error_code unreadable;
        if (std::filesystem::read_symlink(entry.path(), unreadable) == path) {
            return true;
        }
    }
    return false;
}

using TokenStateWrites = PushdFixture;

// The state's journal is made a FIFO whose buffer the test has filled, so pushd's write of it
// blocks until the test reads. Meanwhile pushes flow, and the registration that caused the
// write is not answered before it.
TEST_F(TokenStateWrites, PushesFlowWhileARegistrationWaitsForTheDisk) {
    const std::string otherTopic = "dev.corvane.Other";
    auto device = connectDevice();
    const auto held = device->registerDevice("phone-1");
    ASSERT_FALSE(held.empty());

    const auto fifo = std::filesystem::canonical(stateDir_) / "tokens.journal";
    // The journal holds phone-1 and is set aside while the FIFO takes its place.
    const auto setAside = std::filesystem::canonical(stateDir_) / "journal.aside";
    std::filesystem::rename(fifo, setAside);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    {
        const int filler = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(filler, 0);
        const std::string chunk(4096, ' ');
        while (::write(filler, chunk.data(), chunk.size()) > 0) {
        }
        ::close(filler);
    }

    device->send(registerMessage("phone-1", otherTopic));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!holdsOpen(pushd_->pid(), fifo) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(holdsOpen(pushd_->pid(), fifo)) << "pushd never started writing the state";

    const std::string apnsId = "5e000000-0000-4000-8000-000000000002";
    auto call = alertPush(held, token_);
    call.headers.push_back("apns-id: " + apnsId);
    auto provider = connectProvider();
    auto answer = std::async(std::launch::async, [&] { return provider->call(call); });
    const auto first = device->receive();

    // Let the write go on: what pushd wrote follows the filler, and holds the new topic.
    std::string written;
    for (;;) {
        pollfd readable{reader, POLLIN, 0};
        if (::poll(&readable, 1, 30'000) <= 0) {
            break;
        }
        char buffer[4096];
        const auto size = ::read(reader, buffer, sizeof buffer);
        if (size <= 0) {
            break;
        }
        written.append(buffer, static_cast<std::size_t>(size));
    }
    ::close(reader);

    EXPECT_EQ(answer.get().status, 200);
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)["type"], "push") << *first;
    EXPECT_EQ((*first)["apnsId"], apnsId) << *first;
    EXPECT_NE(written.find(otherTopic), std::string::npos) << written;

    // A FIFO cannot be synced: the registration fails, and nothing was promised.
    const auto failed = device->receive();
    ASSERT_TRUE(failed);
    EXPECT_EQ(*failed, errorMessage("InternalError"));
    std::filesystem::remove(fifo);
    std::filesystem::rename(setAside, fifo);
    const auto issued = device->registerDevice("phone-1", otherTopic);
    ASSERT_FALSE(issued.empty());

    EXPECT_EQ(pushd_->stop(SIGKILL), 128 + SIGKILL);
    pushd_.reset();
    ASSERT_NO_FATAL_FAILURE(startPushd());
    EXPECT_EQ(connectDevice()->registerDevice("phone-1", otherTopic), issued);
}

}  // namespace
}  // namespace corvane::pushd::testing
