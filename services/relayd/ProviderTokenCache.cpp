#include "relayd/ProviderTokenCache.h"

namespace corvane::relayd {

ProviderTokenCache::ProviderTokenCache(Signer signer, Clock clock)
    : signer_(std::move(signer)), clock_(std::move(clock)) {}

ProviderTokenCache::Token ProviderTokenCache::currentToken() {
    const std::scoped_lock lock(mutex_);
    const auto now = clock_();
    if (token_.empty() || now - issuedAt_ >= kRenewalAge) {
        renew(now);
    }
    return Token{token_, signerNumber_};
}

void ProviderTokenCache::replaceSigner(Signer signer) {
    const std::scoped_lock lock(mutex_);
    signer_ = std::move(signer);
    ++signerNumber_;
    // Signed now, so that a request still carrying the old token finds a different one
    // current when it asks whether a retry is worth it.
    renew(clock_());
}

std::uint64_t ProviderTokenCache::currentSigner() {
    const std::scoped_lock lock(mutex_);
    return signerNumber_;
}

bool ProviderTokenCache::renewAfterExpiry(const std::string& rejected) {
    const std::scoped_lock lock(mutex_);
    if (token_ != rejected) {
        return !token_.empty();
    }
    const auto now = clock_();
    if (now - issuedAt_ < kMinimumRenewalInterval) {
        return false;
    }
    renew(now);
    return true;
}

void ProviderTokenCache::renew(std::chrono::system_clock::time_point now) {
    const auto issuedAt = std::chrono::floor<std::chrono::seconds>(now);
    token_ = signer_(issuedAt.time_since_epoch().count());
    issuedAt_ = issuedAt;
}

}  // namespace corvane::relayd
