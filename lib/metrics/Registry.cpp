/*
 * Creates metric families, owns them and renders them one after another. counter(), gauge() and
 * histogram() follow the same path under mutex_: claim() checks and reserves the name, then the
 * new family goes into families_ and the caller gets a reference to it. Each family is given a
 * function that makes its series, which it calls when it needs a new one.
 */
#include "metrics/Registry.h"

#include <stdexcept>

#include "metrics/Exposition.h"

namespace corvane::metrics {

void Registry::claim(const std::string& name, const std::vector<std::string>& labelNames,
                     bool histogram) {
    if (!isMetricName(name)) {
        throw std::invalid_argument("not a metric name: " + name);
    }
    for (const auto& label : labelNames) {
        // A histogram writes its own "le" label on the bucket lines, so a family label of that
        // name would appear twice there.
        if (!isLabelName(label) || (histogram && label == "le")) {
            throw std::invalid_argument(name + ": not a label name: " + label);
        }
    }
    // The set drops duplicates: "a", "b", "a" leaves two names against three.
    if (std::set<std::string>(labelNames.begin(), labelNames.end()).size() != labelNames.size()) {
        throw std::invalid_argument(name + ": a label name is repeated");
    }
    // The caller holds mutex_.
    if (!names_.insert(name).second) {
        throw std::invalid_argument("metric added twice: " + name);
    }
}

Family<Counter>& Registry::counter(std::string name, std::string help,
                                   std::vector<std::string> labelNames, std::size_t maxSeries) {
    const std::scoped_lock lock(mutex_);
    // Must come before the moves below, which empty name and labelNames.
    claim(name, labelNames, false);
    auto family =
        std::make_unique<Family<Counter>>(std::move(name), std::move(help), std::move(labelNames),
                                          maxSeries, [] { return std::make_unique<Counter>(); });
    // Taken before the pointer is moved away. The family itself stays where it is on the heap, so
    // the reference survives later growth of families_.
    auto& added = *family;
    families_.push_back(std::move(family));
    return added;
}

Family<Gauge>& Registry::gauge(std::string name, std::string help,
                               std::vector<std::string> labelNames, std::size_t maxSeries) {
    const std::scoped_lock lock(mutex_);
    claim(name, labelNames, false);
    auto family =
        std::make_unique<Family<Gauge>>(std::move(name), std::move(help), std::move(labelNames),
                                        maxSeries, [] { return std::make_unique<Gauge>(); });
    auto& added = *family;
    families_.push_back(std::move(family));
    return added;
}

Family<Histogram>& Registry::histogram(std::string name, std::string help,
                                       std::vector<double> bounds,
                                       std::vector<std::string> labelNames, std::size_t maxSeries) {
    const std::scoped_lock lock(mutex_);
    claim(name, labelNames, true);
    // Checks the bounds now rather than at the first series.
    Histogram check(bounds);
    // The function keeps its own copy of the bounds, as it runs again for series made long after
    // this call.
    auto family = std::make_unique<Family<Histogram>>(
        std::move(name), std::move(help), std::move(labelNames), maxSeries,
        [bounds] { return std::make_unique<Histogram>(bounds); });
    auto& added = *family;
    families_.push_back(std::move(family));
    return added;
}

std::string Registry::render() const {
    std::string out;
    const std::scoped_lock lock(mutex_);
    for (const auto& family : families_) {
        family->render(out);
    }
    return out;
}

}  // namespace corvane::metrics
