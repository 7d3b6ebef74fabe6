/*
 * Issues device tokens and keeps their records in memory, with a state file behind them when a
 * state directory is given. The indexes hold positions in the one record list. With a file, a
 * change goes to the writer first and reaches memory once the writer reports no error, so its
 * handler may run after the call has returned; without one, it is applied and answered within the
 * call. Changes to a file-backed registry need open() and then startWriting(). The write handlers
 * capture the registry's address, so it must not move while they are outstanding.
 */
#include "pushd/DeviceRegistry.h"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <set>
#include <system_error>
#include <tuple>

#include "text/Hex.h"

namespace corvane::pushd {

namespace {

constexpr std::size_t kDeviceTokenBytes = 32;

std::int64_t nowMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The result of the draw is checked because the array starts zeroed: a failed draw would otherwise
// be issued as a predictable token.
std::optional<std::string> randomDeviceToken() {
    std::array<std::uint8_t, kDeviceTokenBytes> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        return std::nullopt;
    }
    return DeviceToken::fromBytes(bytes).text();
}

// The form the registry issues tokens in; lookups are lowercase, so no other form could match.
bool isIssuedTokenText(std::string_view text) {
    return text.size() == 2 * kDeviceTokenBytes && text::isLowerHex(text);
}

// Records the registry itself could not have written: loading them would make one token or one
// device's registration ambiguous, so the start stops instead.
std::string inconsistency(const std::vector<TokenRecord>& records) {
    // Both sets hold views into `records`, which must stay unchanged during the check.
    std::set<std::string_view> tokens;
    std::set<std::tuple<std::string_view, std::string_view, std::string_view>> activeDevices;
    for (const auto& record : records) {
        if (!isIssuedTokenText(record.deviceToken)) {
            return "a device token that is not 64 lowercase hex digits";
        }
        if (!tokens.insert(record.deviceToken).second) {
            return "the device token " + record.deviceToken.substr(0, 8) + "… twice";
        }
        // Several records for one device are normal history: a reset stamps unregisteredAt on the
        // old one and the next registration adds another. Two without that stamp would compete for
        // one entry in activeByDevice_. Virtual devices have no such entry and are left out.
        if (record.kind == TokenKind::phone && !record.unregisteredAt &&
            !activeDevices.insert({record.deviceId, record.topic, record.environment}).second) {
            return "two active tokens for one device, topic and environment";
        }
    }
    return {};
}

}  // namespace

// Narrows what DeviceToken::parse accepts to tokens of exactly 32 bytes; the accepted spelling is
// left to parse.
std::optional<DeviceToken> parseDeviceToken(std::string_view text) {
    auto token = DeviceToken::parse(text);
    if (!token || token->byteCount() != kDeviceTokenBytes) {
        return std::nullopt;
    }
    return token;
}

// Without a directory file_ stays empty, which is what later calls test to decide between applying
// a change at once and writing it first. Any failure returns before a registry with partial
// records can get out.
Expected<DeviceRegistry> DeviceRegistry::open(
    const std::optional<std::filesystem::path>& stateDirectory) {
    DeviceRegistry registry;
    if (stateDirectory) {
        std::error_code failure;
        std::filesystem::create_directories(*stateDirectory, failure);
        if (failure) {
            return Unexpected{
                Error{"cannot create " + stateDirectory->string() + ": " + failure.message()}};
        }
        registry.file_.emplace(*stateDirectory);
        auto records = registry.file_->load();
        if (!records) {
            return Unexpected{records.error()};
        }
        // Checked before indexing, since index() lets the later of two duplicates win without a
        // word.
        if (const auto problem = inconsistency(*records); !problem.empty()) {
            return Unexpected{Error{registry.file_->path().string() + " holds " + problem}};
        }
        registry.records_ = std::move(*records);
    }
    registry.index();
    return registry;
}

// Positions stay right when records_ grows at its end, but an erase shifts every record behind it:
// with three records, erasing position 1 moves position 2 to 1. Whoever erases must therefore call
// this again. Unregistered phone tokens stay findable by token but no longer answer a
// registration.
void DeviceRegistry::index() {
    byToken_.clear();
    activeByDevice_.clear();
    for (std::size_t position = 0; position < records_.size(); ++position) {
        const auto& record = records_[position];
        byToken_[record.deviceToken] = position;
        if (record.kind == TokenKind::phone && !record.unregisteredAt) {
            activeByDevice_[keyOf(record)] = position;
        }
    }
}

// Does nothing for a registry without a file or when a writer is already there.
void DeviceRegistry::startWriting(TokenStateWriter::Post post) {
    if (file_ && !writer_) {
        writer_ = std::make_unique<TokenStateWriter>(*file_, records_, std::move(post));
    }
}

void DeviceRegistry::stopWriting() {
    writer_.reset();
    // Their handlers may hold connections, which must go while the io_context is there.
    pendingIssues_.clear();
    pendingResets_.clear();
}

// For newly issued tokens: a phone's token becomes the active one without a look at
// unregisteredAt. The indexes read records_.back() because `record` has been moved from.
void DeviceRegistry::add(TokenRecord record) {
    records_.push_back(std::move(record));
    const auto position = records_.size() - 1;
    byToken_[records_.back().deviceToken] = position;
    if (records_.back().kind == TokenKind::phone) {
        activeByDevice_[keyOf(records_.back())] = position;
    }
}

// Unique among issued tokens and those waiting for their write.
std::optional<std::string> DeviceRegistry::freshToken() const {
    for (;;) {
        auto token = randomDeviceToken();
        if (!token) {
            return std::nullopt;
        }
        // Tokens in pendingIssues_ enter byToken_ only after their write succeeds, so they are
        // searched separately.
        const bool waiting = std::any_of(
            pendingIssues_.begin(), pendingIssues_.end(),
            [&](const auto& entry) { return entry.second.record.deviceToken == *token; });
        if (!byToken_.contains(*token) && !waiting) {
            return token;
        }
    }
}

// Asking again for the same device, topic and environment gives the same token. An active token is
// answered without a write, and a request arriving while the first is being written joins it: two
// calls before the write ends yield one token and two answers.
void DeviceRegistry::registerDevice(const std::string& deviceId, const std::string& topic,
                                    const std::string& environment, IssuedHandler done) {
    const DeviceKey key{deviceId, topic, environment};
    if (const auto active = activeByDevice_.find(key); active != activeByDevice_.end()) {
        done(Issued{records_[active->second].deviceToken, {}});
        return;
    }
    if (const auto pending = pendingIssues_.find(key); pending != pendingIssues_.end()) {
        pending->second.waiting.push_back(std::move(done));
        return;
    }
    const auto token = freshToken();
    if (!token) {
        done(Issued{{}, "the random generator failed"});
        return;
    }
    TokenRecord record;
    record.deviceToken = *token;
    record.deviceId = deviceId;
    record.topic = topic;
    record.environment = environment;
    record.createdAt = nowMilliseconds();
    if (!file_) {
        add(std::move(record));
        done(Issued{*token, {}});
        return;
    }
    if (!writer_) {
        done(Issued{{}, "the state file has no writer"});
        return;
    }
    // The entry must exist before write(), because finishIssue() answers through it. The record
    // needs no entry in queued_: until it is added to records_, neither a reset nor a retirement
    // can find it.
    pendingIssues_.emplace(key, PendingIssue{record, {std::move(done)}});
    writer_->write(std::move(record),
                   [this, key](const std::string& error) { finishIssue(key, error); });
}

// Gives a real answer when the handler runs within the call, as for an active token or a registry
// without a file. Otherwise it returns the waiting message while the registration itself goes on.
DeviceRegistry::Issued DeviceRegistry::registerDevice(const std::string& deviceId,
                                                      const std::string& topic,
                                                      const std::string& environment) {
    // Shared, since a handler that waits for the write outlives this call.
    const auto answer = std::make_shared<std::optional<Issued>>();
    registerDevice(deviceId, topic, environment,
                   [answer](const Issued& issued) { *answer = issued; });
    return answer->value_or(Issued{{}, "the token waits for the state file"});
}

void DeviceRegistry::finishIssue(const DeviceKey& key, const std::string& error) {
    // Taken out of the map before the handlers run, so that one registering the same device again
    // does not append to the list being walked. The entry can be gone already if stopWriting()
    // cleared it.
    auto pending = pendingIssues_.extract(key);
    if (pending.empty()) {
        return;
    }
    auto& issue = pending.mapped();
    Issued issued{{}, error};
    if (error.empty()) {
        issued.deviceToken = issue.record.deviceToken;
        // Added before the answers go out, so a handler can already find its token. After an error
        // nothing is added, and a later request draws a new token.
        add(std::move(issue.record));
    }
    for (const auto& done : issue.waiting) {
        done(issued);
    }
}

// Retires the active token without issuing another; the next registerDevice() does that. A device
// with no active token gets an answer with neither a token nor an error. With a file, the old
// token stays active until its write succeeds.
void DeviceRegistry::resetDevice(const std::string& deviceId, const std::string& topic,
                                 const std::string& environment, std::int64_t nowMs,
                                 ResetHandler done) {
    const DeviceKey key{deviceId, topic, environment};
    const auto active = activeByDevice_.find(key);
    if (active == activeByDevice_.end()) {
        done(Reset{});
        return;
    }
    // A joining request shares the first one's write, and so its time; its own nowMs is not used.
    if (const auto pending = pendingResets_.find(key); pending != pendingResets_.end()) {
        pending->second.waiting.push_back(std::move(done));
        return;
    }
    if (!file_) {
        auto& record = records_[active->second];
        record.unregisteredAt = nowMs;
        activeByDevice_.erase(active);
        done(Reset{record.deviceToken, {}});
        return;
    }
    if (!writer_) {
        done(Reset{std::nullopt, "the state file has no writer"});
        return;
    }
    auto retired = latest(records_[active->second]);
    retired.unregisteredAt = nowMs;
    pendingResets_.emplace(key, PendingReset{retired.deviceToken, nowMs, {std::move(done)}});
    handOver(std::move(retired), false,
             [this, key](const std::string& error) { finishReset(key, error); });
}

void DeviceRegistry::finishReset(const DeviceKey& key, const std::string& error) {
    auto pending = pendingResets_.extract(key);
    if (pending.empty()) {
        return;
    }
    auto& reset = pending.mapped();
    Reset answer{std::nullopt, error};
    // Looked up by token, since positions may have shifted during the write. Only unregisteredAt
    // is set, leaving alone a removal or expiry applied meanwhile.
    if (const auto found = byToken_.find(reset.deviceToken);
        error.empty() && found != byToken_.end()) {
        auto& record = records_[found->second];
        record.unregisteredAt = reset.at;
        activeByDevice_.erase(key);
        answer.previousToken = record.deviceToken;
    }
    for (const auto& done : reset.waiting) {
        done(answer);
    }
}

// Sees applied changes, not queued ones, and also returns unregistered or retired tokens. The
// pointer holds only until a record is added or erased.
const TokenRecord* DeviceRegistry::find(std::string_view deviceToken) const {
    const auto found = byToken_.find(deviceToken);
    return found == byToken_.end() ? nullptr : &records_[found->second];
}

// On success `apply` runs before `done`, which gets an empty string; on an error `apply` is
// skipped. As `apply` may run much later, it has to look its record up again rather than keep a
// position or pointer.
void DeviceRegistry::commit(TokenRecord changed, bool erase, std::function<void()> apply,
                            ChangeHandler done) {
    if (!file_) {
        apply();
        done({});
        return;
    }
    if (!writer_) {
        done("the state file has no writer");
        return;
    }
    auto finish = [apply = std::move(apply), done = std::move(done)](const std::string& error) {
        if (error.empty()) {
            apply();
        }
        done(error);
    };
    handOver(std::move(changed), erase, std::move(finish));
}

// A write replaces the whole record, so a new change must build on the one still queued. If
// removedAt 100 is queued and an expiry at 200 follows, starting from records_ would write the
// expiry alone and lose the removal; starting here writes both.
TokenRecord DeviceRegistry::latest(const TokenRecord& record) const {
    const auto queued = queued_.find(record.deviceToken);
    return queued == queued_.end() ? record : queued->second.second;
}

void DeviceRegistry::handOver(TokenRecord record, bool erase, TokenStateWriter::Done done) {
    const auto version = ++handedOver_;
    const auto token = record.deviceToken;
    auto finish = [this, token, version, done = std::move(done)](const std::string& error) {
        // A finished write clears the entry only if it is still its own. With versions 7 and 8
        // queued for one token, the end of 7 leaves the entry and the end of 8 removes it.
        if (const auto queued = queued_.find(token);
            queued != queued_.end() && queued->second.first == version) {
            queued_.erase(queued);
        }
        done(error);
    };
    if (erase) {
        queued_.erase(token);
        writer_->erase(token, std::move(finish));
        return;
    }
    queued_[token] = {version, record};
    writer_->write(std::move(record), std::move(finish));
}

void DeviceRegistry::createVirtualDevice(const std::string& topic, const std::string& environment,
                                         std::int64_t nowMs, CreatedHandler done) {
    auto token = freshToken();
    // A token waiting for its write must not be handed out twice.
    while (token && std::any_of(pendingVirtual_.begin(), pendingVirtual_.end(),
                                [&](const std::string& pending) { return pending == *token; })) {
        token = freshToken();
    }
    if (!token) {
        done(Created{{}, "the random generator failed"});
        return;
    }
    TokenRecord record;
    record.deviceToken = *token;
    record.topic = topic;
    record.kind = TokenKind::virtualDevice;
    record.environment = environment;
    record.createdAt = nowMs;
    pendingVirtual_.push_back(*token);
    commit(
        record, false, [this, record] { add(record); },
        [this, record, done = std::move(done)](const std::string& error) {
            // By now `apply` has put a written token into byToken_, so at no moment is it missing
            // from both places. After an error it is simply released.
            std::erase(pendingVirtual_, record.deviceToken);
            done(Created{error.empty() ? record : TokenRecord{}, error});
        });
}

// False means the token is unknown and `done` is not called; true means `done` has been or will be
// called, possibly with an error.
bool DeviceRegistry::retire(std::string_view deviceToken, Retirement how, std::int64_t nowMs,
                            ChangeHandler done) {
    const auto* record = find(deviceToken);
    if (record == nullptr) {
        return false;
    }
    auto changed = latest(*record);
    auto& retiredAt = how == Retirement::removed ? changed.removedAt : changed.expiredAt;
    if (retiredAt) {
        // The first time stands: it is the timestamp the 410s have been giving since.
        done({});
        return true;
    }
    retiredAt = nowMs;
    commit(
        changed, false,
        [this, changed] {
            // Copies just the two retirement times, so an unregisteredAt set by a reset during the
            // write survives. activeByDevice_ is untouched: the device keeps this token as its
            // active one.
            if (const auto found = byToken_.find(changed.deviceToken); found != byToken_.end()) {
                auto& kept = records_[found->second];
                kept.removedAt = changed.removedAt;
                kept.expiredAt = changed.expiredAt;
            }
        },
        std::move(done));
    return true;
}

// Erases the virtual devices and clears removal and expiry from the phone tokens, whose
// unregisteredAt stays.
void DeviceRegistry::resetTestingChanges(ChangeHandler done) {
    // Collected first, because without a file commit() erases from records_ at once, which would
    // break a loop over it.
    std::vector<std::pair<TokenRecord, bool>> changes;  // the record, whether it goes
    for (const auto& record : records_) {
        if (record.kind == TokenKind::virtualDevice) {
            changes.emplace_back(record, true);
        } else if (record.removedAt || record.expiredAt) {
            auto restored = latest(record);
            restored.removedAt.reset();
            restored.expiredAt.reset();
            changes.emplace_back(std::move(restored), false);
        }
    }
    if (changes.empty()) {
        done({});
        return;
    }
    // One answer once every change is in: the writer puts them in one or two writes.
    struct Progress {
        std::size_t left;
        std::string error;
        ChangeHandler done;
    };
    // The full count is set before the first commit, as commits may finish inside the loop: three
    // changes without a file count 3, 2, 1, 0 there, and the third gives the answer.
    auto progress = std::make_shared<Progress>(Progress{changes.size(), {}, std::move(done)});
    for (auto& [record, erase] : changes) {
        // Copied out because `record` is moved into commit() and `apply` may run after `changes`
        // is gone.
        const auto token = record.deviceToken;
        const bool goes = erase;
        commit(
            std::move(record), erase,
            [this, token, goes] {
                const auto found = byToken_.find(token);
                if (found == byToken_.end()) {
                    return;
                }
                if (goes) {
                    // The rebuild must come before the next lookup: of two virtual devices at
                    // positions 1 and 2, erasing the first puts the second at 1.
                    records_.erase(records_.begin() + static_cast<std::ptrdiff_t>(found->second));
                    index();
                    return;
                }
                records_[found->second].removedAt.reset();
                records_[found->second].expiredAt.reset();
            },
            [progress](const std::string& error) {
                // The first error is the one reported; changes that succeeded stay applied.
                if (!error.empty() && progress->error.empty()) {
                    progress->error = error;
                }
                if (--progress->left == 0) {
                    progress->done(progress->error);
                }
            });
    }
}

}  // namespace corvane::pushd
