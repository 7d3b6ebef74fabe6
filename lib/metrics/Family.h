#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "metrics/Exposition.h"

namespace corvane::metrics {

// The label value that stands for every value past a family's series cap.
inline constexpr std::string_view kOverflowLabelValue = "other";

// What the registry renders: one metric family with its HELP and TYPE lines.
class Collector {
  public:
    virtual ~Collector() = default;
    virtual void render(std::string& out) const = 0;
};

// One metric and its series, one per combination of label values. `Series` is Counter, Gauge
// or Histogram. At most `maxSeries` combinations get a series of their own; later new ones all
// share the series whose every label value is "other", so that values from outside cannot
// grow the family without bound. Safe to use from any thread; a series, once made, lives as
// long as the family, so a caller may keep the reference.
template <class Series>
class Family final : public Collector {
  public:
    using MakeSeries = std::function<std::unique_ptr<Series>()>;

    Family(std::string name, std::string help, std::vector<std::string> labelNames,
           std::size_t maxSeries, MakeSeries makeSeries)
        : name_(std::move(name)),
          help_(std::move(help)),
          labelNames_(std::move(labelNames)),
          maxSeries_(maxSeries),
          makeSeries_(std::move(makeSeries)) {
        if (labelNames_.empty()) {
            // A family without labels has its one series from the start, at zero.
            series_.emplace(std::vector<std::string>{}, makeSeries_());
        }
    }

    // The series of these label values, one per label name in order. Throws
    // std::invalid_argument when the count differs.
    Series& with(const std::vector<std::string>& labelValues) {
        if (labelValues.size() != labelNames_.size()) {
            throw std::invalid_argument(name_ + ": wrong number of label values");
        }
        const std::scoped_lock lock(mutex_);
        if (const auto found = series_.find(labelValues); found != series_.end()) {
            return *found->second;
        }
        auto key = labelValues;
        if (series_.size() >= maxSeries_) {
            key.assign(labelNames_.size(), std::string(kOverflowLabelValue));
            if (const auto found = series_.find(key); found != series_.end()) {
                return *found->second;
            }
        }
        return *series_.emplace(std::move(key), makeSeries_()).first->second;
    }

    // The one series of a family without labels.
    Series& only() { return with({}); }

    void render(std::string& out) const override {
        out.append("# HELP ").append(name_).append(" ");
        appendEscapedHelp(out, help_);
        out.append("\n# TYPE ").append(name_).append(" ").append(Series::kType).append("\n");
        const std::scoped_lock lock(mutex_);
        for (const auto& [values, series] : series_) {
            std::string labels;
            for (std::size_t i = 0; i < values.size(); ++i) {
                labels.append(i == 0 ? "" : ",").append(labelNames_[i]).append("=\"");
                appendEscapedLabelValue(labels, values[i]);
                labels.append("\"");
            }
            series->render(out, name_, labels);
        }
    }

  private:
    const std::string name_;
    const std::string help_;
    const std::vector<std::string> labelNames_;
    const std::size_t maxSeries_;
    const MakeSeries makeSeries_;
    mutable std::mutex mutex_;  // guards the map only; series update themselves
    std::map<std::vector<std::string>, std::unique_ptr<Series>> series_;
};

}  // namespace corvane::metrics
