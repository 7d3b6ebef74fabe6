#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "metrics/Counter.h"
#include "metrics/Family.h"
#include "metrics/Gauge.h"
#include "metrics/Histogram.h"

namespace corvane::metrics {

// A program's metric families, rendered together in the Prometheus text format (0.0.4) in the
// order they were added. Adding a family is meant for start-up: a bad or repeated name or
// label name throws std::invalid_argument. Everything else is safe from any thread.
class Registry {
  public:
    static constexpr std::size_t kDefaultMaxSeries = 64;

    Family<Counter>& counter(std::string name, std::string help,
                             std::vector<std::string> labelNames = {},
                             std::size_t maxSeries = kDefaultMaxSeries);
    Family<Gauge>& gauge(std::string name, std::string help,
                         std::vector<std::string> labelNames = {},
                         std::size_t maxSeries = kDefaultMaxSeries);
    // `bounds`: the buckets' upper bounds, increasing; +Inf is implied.
    Family<Histogram>& histogram(std::string name, std::string help, std::vector<double> bounds,
                                 std::vector<std::string> labelNames = {},
                                 std::size_t maxSeries = kDefaultMaxSeries);

    // Every family: HELP, TYPE and sample lines, ending in a line feed.
    std::string render() const;

  private:
    void claim(const std::string& name, const std::vector<std::string>& labelNames, bool histogram);

    mutable std::mutex mutex_;  // guards the list; families guard their own series
    std::set<std::string> names_;
    std::vector<std::unique_ptr<Collector>> families_;
};

}  // namespace corvane::metrics
