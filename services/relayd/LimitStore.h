#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace corvane::relayd {

// A token bucket's rule: it holds at most `burst` tokens and gains `tokensPerSecond`.
struct BucketRule {
    double tokensPerSecond = 1.0;
    double burst = 1.0;
};

// One bucket of one send: its key (the kind and the client address or device token) and rule.
struct Bucket {
    std::string key;
    BucketRule rule;
};

struct LimitVerdict {
    enum class Outcome {
        allowed,      // a token was taken from every bucket
        limited,      // a bucket was empty: nothing was taken
        unavailable,  // the store could not decide and relayd fails closed
    };
    Outcome outcome = Outcome::allowed;
    // limited: the first empty bucket's index in the request, and how long until every empty
    // bucket holds a token again (rounded up to whole seconds, at least one).
    std::size_t emptyBucket = 0;
    std::chrono::seconds retryAfter{0};
};

// Where the buckets live: in this process, or shared by several relayd instances.
class LimitStore {
  public:
    using Completion = std::function<void(LimitVerdict)>;

    virtual ~LimitStore() = default;

    // Takes one token from each bucket when every one of them holds one, otherwise takes none.
    // `completion` runs exactly once, on the caller's thread before take() returns or on a
    // thread of the store's own; it must not block.
    virtual void take(std::vector<Bucket> buckets, Completion completion) = 0;
};

}  // namespace corvane::relayd
