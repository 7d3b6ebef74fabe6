/*
 * Sorts each observation into one bucket and adds the buckets up only when rendering. observe()
 * and render() share counts_ and sum_ under mutex_, while bounds_ never changes after construction
 * and is read without the lock.
 */
#include "metrics/Histogram.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "metrics/Exposition.h"

namespace corvane::metrics {

// Sizing counts_ from bounds_ relies on bounds_ being declared first in the class. The extra slot
// is the +Inf bucket.
Histogram::Histogram(std::vector<double> bounds)
    : bounds_(std::move(bounds)), counts_(bounds_.size() + 1, 0) {
    for (std::size_t i = 0; i < bounds_.size(); ++i) {
        if (!std::isfinite(bounds_[i]) || (i > 0 && bounds_[i] <= bounds_[i - 1])) {
            throw std::invalid_argument("histogram bounds must be finite and increasing");
        }
    }
}

// With bounds {1, 5}, the value 1 goes to bucket 0, 3 to bucket 1 and 7 to bucket 2, the +Inf one.
void Histogram::observe(double value) {
    // The first bucket whose bound is at least the value ("le" means less or equal).
    const auto bucket = static_cast<std::size_t>(
        std::lower_bound(bounds_.begin(), bounds_.end(), value) - bounds_.begin());
    const std::scoped_lock lock(mutex_);
    ++counts_[bucket];
    sum_ += value;
}

void Histogram::render(std::string& out, std::string_view name, std::string_view labels) const {
    std::vector<std::uint64_t> counts;
    double sum = 0;
    {
        // Copying under the lock keeps the slower formatting below from holding up observe().
        const std::scoped_lock lock(mutex_);
        counts = counts_;
        sum = sum_;
    }
    const std::string prefix = labels.empty() ? "" : std::string(labels) + ",";
    std::uint64_t cumulative = 0;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        cumulative += counts[i];
        const auto bound = i < bounds_.size() ? formatNumber(bounds_[i]) : std::string("+Inf");
        out.append(name).append("_bucket{").append(prefix).append("le=\"").append(bound);
        out.append("\"} ").append(std::to_string(cumulative)).append("\n");
    }
    const std::string braced = labels.empty() ? "" : "{" + std::string(labels) + "}";
    out.append(name).append("_sum").append(braced).append(" ").append(formatNumber(sum));
    out.append("\n");
    out.append(name).append("_count").append(braced).append(" ");
    out.append(std::to_string(cumulative)).append("\n");
}

}  // namespace corvane::metrics
