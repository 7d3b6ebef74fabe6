#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::metrics {

// Observations counted in buckets by upper bound, with their sum and count. Safe to update
// from any thread: a short lock around the in-memory update keeps the buckets, the sum and the
// count of one rendering consistent with each other.
class Histogram {
  public:
    static constexpr std::string_view kType = "histogram";

    // `bounds`: the buckets' upper bounds, strictly increasing and finite; +Inf is added.
    // Throws std::invalid_argument otherwise.
    explicit Histogram(std::vector<double> bounds);

    void observe(double value);

    // name_bucket{labels,le="..."} for each bound and +Inf (cumulative), name_sum, name_count.
    void render(std::string& out, std::string_view name, std::string_view labels) const;

  private:
    const std::vector<double> bounds_;
    mutable std::mutex mutex_;
    std::vector<std::uint64_t> counts_;  // per bucket, not cumulative; the last one is +Inf
    double sum_ = 0;
};

}  // namespace corvane::metrics
