#include "pushd/DeviceRegistry.h"

#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <set>
#include <system_error>

namespace corvane::pushd {

namespace {

constexpr std::size_t kDeviceTokenBytes = 32;

std::optional<std::string> randomDeviceToken() {
    std::array<std::uint8_t, kDeviceTokenBytes> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        return std::nullopt;
    }
    constexpr std::string_view digits = "0123456789abcdef";
    std::string text;
    text.reserve(2 * bytes.size());
    for (const auto byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
    }
    return text;
}

// The form the registry issues tokens in; lookups are lowercase, so no other form could match.
bool isIssuedTokenText(std::string_view text) {
    return text.size() == 2 * kDeviceTokenBytes &&
           text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Records the registry itself could not have written: loading them would make one token or one
// device's registration ambiguous, so the start stops instead.
std::string inconsistency(const std::vector<TokenRecord>& records) {
    std::set<std::string_view> tokens;
    std::set<std::pair<std::string_view, std::string_view>> activeDevices;
    for (const auto& record : records) {
        if (!isIssuedTokenText(record.deviceToken)) {
            return "a device token that is not 64 lowercase hex digits";
        }
        if (!tokens.insert(record.deviceToken).second) {
            return "the device token " + record.deviceToken.substr(0, 8) + "… twice";
        }
        if (!record.unregisteredAt &&
            !activeDevices.insert({record.deviceId, record.topic}).second) {
            return "two active tokens for one device and topic";
        }
    }
    return {};
}

}  // namespace

bool isDeviceTokenText(std::string_view text) {
    if (text.size() != 2 * kDeviceTokenBytes) {
        return false;
    }
    for (const char c : text) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) {
            return false;
        }
    }
    return true;
}

std::optional<DeviceRegistry> DeviceRegistry::open(
    const std::optional<std::filesystem::path>& stateDirectory, std::string& error) {
    DeviceRegistry registry;
    if (stateDirectory) {
        std::error_code failure;
        std::filesystem::create_directories(*stateDirectory, failure);
        if (failure) {
            error = "cannot create " + stateDirectory->string() + ": " + failure.message();
            return std::nullopt;
        }
        registry.file_.emplace(*stateDirectory);
        auto records = registry.file_->load(error);
        if (!records) {
            return std::nullopt;
        }
        if (const auto problem = inconsistency(*records); !problem.empty()) {
            error = registry.file_->path().string() + " holds " + problem;
            return std::nullopt;
        }
        registry.records_ = std::move(*records);
    }
    registry.index();
    return registry;
}

void DeviceRegistry::index() {
    byToken_.clear();
    activeByDevice_.clear();
    for (std::size_t position = 0; position < records_.size(); ++position) {
        const auto& record = records_[position];
        byToken_[record.deviceToken] = position;
        if (!record.unregisteredAt) {
            activeByDevice_[{record.deviceId, record.topic}] = position;
        }
    }
}

bool DeviceRegistry::save(std::string& error) const {
    return !file_ || file_->save(records_, error);
}

DeviceRegistry::Issued DeviceRegistry::registerDevice(const std::string& deviceId,
                                                      const std::string& topic) {
    const auto active = activeByDevice_.find({deviceId, topic});
    if (active != activeByDevice_.end()) {
        return Issued{records_[active->second].deviceToken, {}};
    }
    std::optional<std::string> token;
    do {
        token = randomDeviceToken();
        if (!token) {
            return Issued{{}, "the random generator failed"};
        }
    } while (byToken_.contains(*token));

    records_.push_back(TokenRecord{*token, deviceId, topic, std::nullopt});
    std::string error;
    if (!save(error)) {
        records_.pop_back();
        return Issued{{}, error};
    }
    byToken_[*token] = records_.size() - 1;
    activeByDevice_[{deviceId, topic}] = records_.size() - 1;
    return Issued{*token, {}};
}

DeviceRegistry::Reset DeviceRegistry::resetDevice(const std::string& deviceId,
                                                  const std::string& topic, std::int64_t nowMs) {
    const auto active = activeByDevice_.find({deviceId, topic});
    if (active == activeByDevice_.end()) {
        return Reset{};
    }
    auto& record = records_[active->second];
    record.unregisteredAt = nowMs;
    std::string error;
    if (!save(error)) {
        record.unregisteredAt.reset();
        return Reset{std::nullopt, error};
    }
    activeByDevice_.erase(active);
    return Reset{record.deviceToken, {}};
}

const TokenRecord* DeviceRegistry::find(std::string_view deviceToken) const {
    const auto found = byToken_.find(deviceToken);
    return found == byToken_.end() ? nullptr : &records_[found->second];
}

}  // namespace corvane::pushd
