#include "net/Listener.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace corvane::net {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

constexpr auto kPatience = 10s;

// A plain blocking client socket, so that a broken listener fails a read by its timeout
// instead of hanging the test.
class Client {
  public:
    // From `source`, a loopback address: every 127.0.0.0/8 address is a client of its own.
    explicit Client(std::uint16_t port, const char* source = "127.0.0.1")
        : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        const timeval timeout{.tv_sec = 10, .tv_usec = 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, source, &local.sin_addr);
        ::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connectError_ =
            ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0
                ? 0
                : errno;
    }
    ~Client() { ::close(fd_); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    int connectError() const { return connectError_; }

    // What the server sends until it closes; "timeout" when it neither sends nor closes.
    std::string readToEnd() {
        std::string received;
        char buffer[64];
        for (;;) {
            const auto count = ::recv(fd_, buffer, sizeof buffer, 0);
            if (count < 0) {
                return errno == EAGAIN ? received + "timeout" : received + "error";
            }
            if (count == 0) {
                return received;
            }
            received.append(buffer, static_cast<std::size_t>(count));
        }
    }
    // The first bytes the server sends.
    std::string readSome() {
        char buffer[64];
        const auto count = ::recv(fd_, buffer, sizeof buffer, 0);
        return count > 0 ? std::string(buffer, static_cast<std::size_t>(count)) : "nothing";
    }

  private:
    int fd_;
    int connectError_ = 0;
};

// A listener on a free loopback port whose handler greets each connection with its number
// ("1", "2", ...) and keeps it open until release().
class NumberingServer {
  public:
    explicit NumberingServer(ListenerSettings settings,
                             Listener::AcceptErrorHandler onAcceptError = {},
                             Listener::RefusalHandler onRefused = {}) {
        auto listener = Listener::open(
            io_, {asio::ip::address_v4::loopback(), 0}, settings,
            [this](tcp::socket socket) -> std::shared_ptr<void> {
                auto connection = std::make_shared<tcp::socket>(std::move(socket));
                const std::lock_guard lock(mutex_);
                asio::write(*connection, asio::buffer(std::to_string(++accepted_)));
                open_.push_back(connection);
                return connection;
            },
            std::move(onAcceptError), std::move(onRefused));
        if (!listener) {
            throw std::runtime_error("cannot listen: " + listener.error().code.message());
        }
        listener_ = std::move(*listener);
    }
    ~NumberingServer() {
        listener_->stop();
        release();
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    std::uint16_t port() const { return listener_->localEndpoint().port(); }
    Listener& listener() { return *listener_; }

    // Accepts on a thread of its own; the loop ends once the listener is stopped and no
    // connection is left with work.
    void start() {
        listener_->start();
        thread_ = std::thread([this] {
            io_.run();
            done_.set_value();
        });
    }
    bool loopEnded() { return finished_.wait_for(kPatience) == std::future_status::ready; }

    // Closes every connection the handler kept.
    void release() {
        const std::lock_guard lock(mutex_);
        open_.clear();
    }

  private:
    asio::io_context io_;
    std::shared_ptr<Listener> listener_;
    std::mutex mutex_;
    int accepted_ = 0;
    std::vector<std::shared_ptr<tcp::socket>> open_;
    std::promise<void> done_;
    std::future<void> finished_ = done_.get_future();
    std::thread thread_;
};

TEST(Listener, APortInUseIsRefusedAtOnceWithTheBindStep) {
    asio::io_context io;
    const auto ignore = [](tcp::socket) -> std::shared_ptr<void> { return nullptr; };
    auto first = Listener::open(io, {asio::ip::address_v4::loopback(), 0}, {}, ignore);
    ASSERT_TRUE(first) << first.error().code.message();

    const auto taken = (*first)->localEndpoint();
    const auto second = Listener::open(io, taken, {}, ignore);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().step, ListenError::Step::bind);
    EXPECT_EQ(second.error().code, asio::error::address_in_use);
    EXPECT_EQ(second.error().endpoint, taken);
}

TEST(Listener, HandsEachConnectionOnAndClosesOnesOverTheCap) {
    NumberingServer server({.maxConnections = 1});
    server.start();

    Client first(server.port());
    EXPECT_EQ(first.readSome(), "1");
    // The first is still open: the second is closed without reaching the handler.
    Client second(server.port());
    EXPECT_EQ(second.readToEnd(), "");

    server.release();
    EXPECT_EQ(first.readToEnd(), "");
    Client third(server.port());
    EXPECT_EQ(third.readSome(), "2");
}

// Each row: the caps, then clients in order with the greeting each expects ("" = closed at
// accept). The per-address cap counts one client address; the total cap counts all.
struct CapCase {
    const char* name;
    ListenerSettings settings;
    std::vector<std::pair<const char*, std::string>> clients;
};

TEST(Listener, ClosesConnectionsOverTheTotalOrPerAddressCapAtAccept) {
    const CapCase cases[] = {
        {"per address",
         {.maxConnectionsPerAddress = 2},
         {{"127.0.0.1", "1"},
          {"127.0.0.1", "2"},
          {"127.0.0.1", ""},
          {"127.0.0.2", "3"},
          {"127.0.0.3", "4"},
          {"127.0.0.2", "5"},
          {"127.0.0.2", ""}}},
        {"total and per address",
         {.maxConnections = 3, .maxConnectionsPerAddress = 2},
         {{"127.0.0.1", "1"},
          {"127.0.0.1", "2"},
          {"127.0.0.1", ""},
          {"127.0.0.2", "3"},
          {"127.0.0.3", ""}}},
    };
    for (const auto& [name, settings, clients] : cases) {
        SCOPED_TRACE(name);
        NumberingServer server(settings);
        server.start();
        std::vector<std::unique_ptr<Client>> open;
        for (const auto& [source, greeting] : clients) {
            open.push_back(std::make_unique<Client>(server.port(), source));
            if (greeting.empty()) {
                EXPECT_EQ(open.back()->readToEnd(), "") << source;
            } else {
                EXPECT_EQ(open.back()->readSome(), greeting) << source;
            }
        }
        // Once the server lets its connections go, the first address is welcome again.
        server.release();
        EXPECT_EQ(open.front()->readToEnd(), "");
        Client after(server.port(), clients.front().first);
        EXPECT_NE(after.readSome(), "nothing");
    }
}

// The first refusal is reported at once; later ones within the interval are counted and
// reported together, at the latest on stop.
TEST(Listener, ReportsRefusalsOnceAndThenAsACount) {
    std::mutex mutex;
    std::vector<Listener::Refusals> reports;
    NumberingServer server({.maxConnections = 1, .refusalReportInterval = std::chrono::hours(1)},
                           {}, [&](const Listener::Refusals& refusals) {
                               const std::lock_guard lock(mutex);
                               reports.push_back(refusals);
                           });
    server.start();
    Client kept(server.port());
    ASSERT_EQ(kept.readSome(), "1");
    for (const char* source : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
        EXPECT_EQ(Client(server.port(), source).readToEnd(), "");
    }
    std::promise<void> stopped;
    server.listener().stop([&] { stopped.set_value(); });
    ASSERT_EQ(stopped.get_future().wait_for(kPatience), std::future_status::ready);

    const std::lock_guard lock(mutex);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].overTotal, 1u);
    EXPECT_EQ(reports[0].lastAddress, asio::ip::make_address("127.0.0.2"));
    EXPECT_EQ(reports[1].overTotal, 2u);
    EXPECT_EQ(reports[1].overPerAddress, 0u);
    EXPECT_EQ(reports[1].lastAddress, asio::ip::make_address("127.0.0.4"));
}

TEST(Listener, WithoutACapEveryConnectionIsHandedOn) {
    NumberingServer server({});
    server.start();
    Client first(server.port());
    Client second(server.port());
    EXPECT_EQ(first.readSome(), "1");
    EXPECT_EQ(second.readSome(), "2");
}

TEST(Listener, StopsFromAnotherThreadAndRunsWhatFollowsOnItsExecutor) {
    NumberingServer server({});
    server.start();
    Client before(server.port());
    ASSERT_EQ(before.readSome(), "1");

    std::promise<std::thread::id> stoppedOn;
    server.listener().stop([&] { stoppedOn.set_value(std::this_thread::get_id()); });
    auto stopped = stoppedOn.get_future();
    ASSERT_EQ(stopped.wait_for(kPatience), std::future_status::ready);
    EXPECT_NE(stopped.get(), std::this_thread::get_id());

    EXPECT_EQ(Client(server.port()).connectError(), ECONNREFUSED);
    // No accept or retry is left waiting: the loop ends by itself.
    server.release();
    EXPECT_TRUE(server.loopEnded());
}

// Out of descriptors, accept fails; the listener reports it, waits and accepts again once a
// descriptor is free, where today's programs would otherwise stop serving.
TEST(Listener, AcceptsAgainAfterRunningOutOfDescriptors) {
    // The ASan build carries UBSan, whose vptr check tests memory through a pipe: with no
    // descriptor left it cannot, and it reports a fault in whatever virtual call comes next.
    // (GCC says ASan is on with __SANITIZE_ADDRESS__, clang with __has_feature.)
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "needs a build without UBSan's vptr check";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "needs a build without UBSan's vptr check";
#endif
#endif
    std::promise<boost::system::error_code> failed;
    std::once_flag reported;
    NumberingServer server({.acceptRetryDelay = 20ms}, [&](const boost::system::error_code& e) {
        std::call_once(reported, [&] { failed.set_value(e); });
    });
    Client waiting(server.port());  // in the backlog until accepted
    ASSERT_EQ(waiting.connectError(), 0);

    rlimit limits{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limits), 0);
    const int nextFree = ::dup(0);
    ASSERT_GE(nextFree, 0);
    ::close(nextFree);
    rlimit lowered = limits;
    lowered.rlim_cur = static_cast<rlim_t>(nextFree);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    server.start();
    auto failure = failed.get_future();
    const auto status = failure.wait_for(kPatience);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limits), 0);

    ASSERT_EQ(status, std::future_status::ready);
    EXPECT_EQ(failure.get(), asio::error::no_descriptors);
    EXPECT_EQ(waiting.readSome(), "1");
}

}  // namespace
}  // namespace corvane::net
