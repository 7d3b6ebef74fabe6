#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::pushd {

// What became of a push the provider API answered.
enum class PushFate {
    delivered,      // handed to its connected phone, or to a virtual device
    stored,         // kept for its absent phone
    replaced,       // kept, then gave way to a later push for the same token
    expired,        // could not wait for its absent phone, or its expiration passed first
    refused,        // answered with an error by the provider API's checks
    refusedByRule,  // answered with an error by a failure rule (`rule` names it)
};
std::string_view fateName(PushFate fate);

// One provider API request as pushd answered it.
struct PushRecord {
    std::uint64_t id = 0;  // set by PushRecords: increasing, never reused
    std::int64_t receivedAtMs = 0;
    std::int64_t answeredAtMs = 0;
    std::string apnsId;
    std::string deviceToken;  // lowercase hex; empty when the path named none
    std::string topic;
    std::string pushType;
    int status = 200;
    std::string reason;  // empty on success
    // As sent, in their order, but never `authorization`: the provider token is not shown.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string payload;  // the body as sent
    PushFate fate = PushFate::refused;
    std::string rule;  // the failure rule's id when refusedByRule
};

// The record as the testing API shows it: the payload as JSON with its members in the
// provider's order (its text when it is not JSON).
nlohmann::ordered_json recordJson(const PushRecord& record);

// Which records a query wants; an empty member matches every record.
struct PushFilter {
    std::optional<std::string> deviceToken{};
    std::optional<std::string> topic{};
    std::optional<std::string> apnsId{};
    std::optional<std::string> pushType{};
    std::optional<int> status{};
    std::optional<std::int64_t> since{};   // received at or after (ms)
    std::optional<std::int64_t> until{};   // received at or before (ms)
    std::optional<std::uint64_t> after{};  // id greater than
    // At most this many: the oldest ones when `after` is given (a test reading on page by
    // page), the newest otherwise.
    std::optional<std::size_t> limit{};

    bool matches(const PushRecord& record) const;
};

// Every provider API request pushd answered, the newest `capacity` of them, oldest first;
// socket-free and used from the I/O thread only. A test waits for a matching push, or
// listens to every record as it is made or changes.
class PushRecords {
  public:
    static constexpr std::size_t kDefaultCapacity = 10'000;

    explicit PushRecords(std::size_t capacity = kDefaultCapacity) : capacity_(capacity) {}

    // Keeps `record` (dropping the oldest beyond the capacity), gives it its id, wakes the
    // waiters it matches and tells the listeners. Returns the id.
    std::uint64_t add(PushRecord record);
    // A stored push's later fate: the newest record of `apnsId` to `deviceToken` that is
    // still `stored` takes it, and the listeners hear of it.
    void updateStoredFate(std::string_view deviceToken, std::string_view apnsId, PushFate fate);
    std::vector<PushRecord> find(const PushFilter& filter) const;
    // Forgets every record; ids go on increasing.
    void clear() {
        records_.clear();
        oldest_ = 0;
    }
    std::size_t size() const { return records_.size(); }

    using WaiterId = std::uint64_t;
    using Wake = std::function<void(std::vector<PushRecord> matching)>;
    // `wake` runs once, with the first record added from now on that `filter` matches (its
    // `limit` and `after` aside), unless cancelled first.
    WaiterId wait(PushFilter filter, Wake wake);
    void cancelWait(WaiterId id) { waiters_.erase(id); }
    std::size_t waiterCount() const { return waiters_.size(); }

    enum class Event { added, updated };
    using ListenerId = std::uint64_t;
    // `text` is recordJson(record) written out, made once for every listener of the event.
    using Listener =
        std::function<void(Event event, const PushRecord& record, const std::string& text)>;
    ListenerId listen(Listener listener);
    void stopListening(ListenerId id) { listeners_.erase(id); }

  private:
    struct Waiter {
        PushFilter filter;
        Wake wake;
    };
    void tell(Event event, const PushRecord& record);
    // The record `age` places after the oldest one.
    PushRecord& at(std::size_t age) { return records_[(oldest_ + age) % records_.size()]; }
    const PushRecord& at(std::size_t age) const {
        return records_[(oldest_ + age) % records_.size()];
    }

    std::size_t capacity_;
    // A ring once full: a new record takes the oldest one's place, so that keeping a record
    // allocates no room of its own; `oldest_` is where the oldest one is.
    std::vector<PushRecord> records_;
    std::size_t oldest_ = 0;
    std::uint64_t nextId_ = 1;
    std::map<WaiterId, Waiter> waiters_;
    WaiterId nextWaiter_ = 1;
    std::map<ListenerId, Listener> listeners_;
    ListenerId nextListener_ = 1;
};

}  // namespace corvane::pushd
