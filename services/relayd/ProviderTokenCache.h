#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace corvane::relayd {

// The provider token that authorises pushes. The push service refuses tokens older than an
// hour and answers 429 TooManyProviderTokenUpdates to a sender that changes its token more
// often than every 20 minutes, so one token is reused and renewed after 50 minutes.
// Safe to use from any thread.
class ProviderTokenCache {
  public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    // Makes a signed token whose "iat" is `issuedAt` (seconds since the epoch).
    using Signer = std::function<std::string(std::int64_t issuedAt)>;

    static constexpr std::chrono::minutes kRenewalAge{50};
    static constexpr std::chrono::minutes kMinimumRenewalInterval{20};

    // A token and the signer that made it: 0 for the first, one more for each replacement.
    struct Token {
        std::string text;
        std::uint64_t signer = 0;
    };

    explicit ProviderTokenCache(Signer signer, Clock clock = std::chrono::system_clock::now);

    // The token to send now; a new one when there is none yet or the current one is 50
    // minutes old.
    std::string current() { return currentToken().text; }
    Token currentToken();

    // The operator changed the signing key: a token of the new key is current at once. The
    // 20-minute spacing of renewals is about new tokens of one key, and a token of a key that
    // was taken away would be refused anyway. Requests under way keep the token they carry.
    void replaceSigner(Signer signer);
    // The signer that makes the current token (see Token::signer).
    std::uint64_t currentSigner();

    // The push service answered 403 ExpiredProviderToken to `rejected`. True when a token
    // other than `rejected` is now current (it was renewed here, or by another request
    // already), so the push is worth sending again; false when renewing now would be too soon.
    bool renewAfterExpiry(const std::string& rejected);

  private:
    void renew(std::chrono::system_clock::time_point now);

    Signer signer_;
    std::uint64_t signerNumber_ = 0;
    Clock clock_;
    std::mutex mutex_;
    std::string token_;
    std::chrono::system_clock::time_point issuedAt_;
};

}  // namespace corvane::relayd
