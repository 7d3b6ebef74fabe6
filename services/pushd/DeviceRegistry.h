#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "payload/DeviceToken.h"
#include "pushd/TokenStateFile.h"
#include "pushd/TokenStateWriter.h"

namespace corvane::pushd {

// The device tokens the push service issued: one active token per device, topic and
// environment, stable
// until the device resets it, kept in the state directory when there is one. Used from the I/O
// thread only. A change is answered once it is durable; until then pushes see the state before
// it, and a second request for the same change waits for the same write.
class DeviceRegistry {
  public:
    // Opens the registry of `stateDirectory` (made when missing), or an in-memory one when
    // none is given; why not when the stored state cannot be read.
    static Expected<DeviceRegistry> open(
        const std::optional<std::filesystem::path>& stateDirectory);

    // Starts the thread that writes the state file; its answers come back through `post`, which
    // runs them on the I/O thread. Call once the registry is in its final place and before any
    // change; without a state directory, changes are answered at once and nothing is started.
    void startWriting(TokenStateWriter::Post post);
    // Writes what was handed over and ends the writer; changes still waiting are forgotten
    // unanswered. Call while the I/O thread's io_context still exists.
    void stopWriting();

    struct Issued {
        std::string deviceToken;
        std::string error;  // set, and no token issued, when the state could not be saved
    };
    using IssuedHandler = std::function<void(const Issued&)>;
    // The device's token for `topic` in `environment` ("development" or "production"), issued
    // if it has none. `done` runs before this returns when nothing needs writing, otherwise
    // once the new token is durable.
    void registerDevice(const std::string& deviceId, const std::string& topic,
                        const std::string& environment, IssuedHandler done);

    // The answer when it needs no write, as with no state directory; otherwise an error, as
    // this cannot wait for the write.
    Issued registerDevice(const std::string& deviceId, const std::string& topic,
                          const std::string& environment = "development");

    struct Reset {
        std::optional<std::string> previousToken;  // none when the device had no token
        std::string error;
    };
    using ResetHandler = std::function<void(const Reset&)>;
    // Retires the device's token for `topic` in `environment`; pushes to it are Unregistered
    // from `nowMs` on, once that is durable (kept in the state file). `done` runs as for
    // registerDevice().
    void resetDevice(const std::string& deviceId, const std::string& topic,
                     const std::string& environment, std::int64_t nowMs, ResetHandler done);

    const TokenRecord* find(std::string_view deviceToken) const;
    // Every token issued, in the order they were issued.
    const std::vector<TokenRecord>& records() const { return records_; }

    // The testing API's changes, answered as the others once durable: an empty text, or why
    // the state could not be saved (and nothing changed).
    using ChangeHandler = std::function<void(const std::string& error)>;
    struct Created {
        TokenRecord record;
        std::string error;
    };
    using CreatedHandler = std::function<void(const Created&)>;
    // A device pushd holds itself: a fresh token for `topic`, with no device id and no socket.
    void createVirtualDevice(const std::string& topic, const std::string& environment,
                             std::int64_t nowMs, CreatedHandler done);
    enum class Retirement { removed, expired };
    // Pushes to the token are refused from `nowMs` on: Unregistered for a removed app,
    // ExpiredToken for an expired token. False, and `done` not called, when pushd never issued
    // the token.
    bool retire(std::string_view deviceToken, Retirement how, std::int64_t nowMs,
                ChangeHandler done);
    // Forgets every virtual device and every removal and expiry made through the testing API.
    void resetTestingChanges(ChangeHandler done);

  private:
    struct DeviceKey {
        std::string deviceId;
        std::string topic;
        std::string environment;
        auto operator<=>(const DeviceKey&) const = default;
    };
    static DeviceKey keyOf(const TokenRecord& record) {
        return {record.deviceId, record.topic, record.environment};
    }
    struct PendingIssue {
        TokenRecord record;
        std::vector<IssuedHandler> waiting;
    };
    struct PendingReset {
        // By token, not position: a testing API reset may take records out meanwhile.
        std::string deviceToken;
        std::int64_t at;
        std::vector<ResetHandler> waiting;
    };

    DeviceRegistry() = default;
    void index();
    void add(TokenRecord record);
    std::optional<std::string> freshToken() const;
    void finishIssue(const DeviceKey& key, const std::string& error);
    void finishReset(const DeviceKey& key, const std::string& error);
    // Writes `changed` (or takes it out of the file when `erase`), then runs `apply` and
    // `done`; both at once without a state directory.
    void commit(TokenRecord changed, bool erase, std::function<void()> apply, ChangeHandler done);
    // The record as the writer will have it once what was handed over is written, so that two
    // changes of one token in flight (a device's reset and a removal through the testing API,
    // say) do not undo each other in the file.
    TokenRecord latest(const TokenRecord& record) const;
    void handOver(TokenRecord record, bool erase, TokenStateWriter::Done done);

    std::optional<TokenStateFile> file_;
    std::unique_ptr<TokenStateWriter> writer_;
    std::vector<TokenRecord> records_;
    std::map<std::string, std::size_t, std::less<>> byToken_;
    std::map<DeviceKey, std::size_t> activeByDevice_;
    std::map<DeviceKey, PendingIssue> pendingIssues_;
    std::map<DeviceKey, PendingReset> pendingResets_;
    std::vector<std::string> pendingVirtual_;
    // The newest version of each record handed to the writer and not yet written.
    std::map<std::string, std::pair<std::uint64_t, TokenRecord>, std::less<>> queued_;
    std::uint64_t handedOver_ = 0;  // virtual devices' tokens waiting for the write
};

// A device token of the form pushd issues (32 bytes), in either case; none otherwise.
std::optional<DeviceToken> parseDeviceToken(std::string_view text);

}  // namespace corvane::pushd
