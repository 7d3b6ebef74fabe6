#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::metrics {

// A count that only goes up. Safe to update from any thread.
class Counter {
  public:
    static constexpr std::string_view kType = "counter";

    void increment(std::uint64_t by = 1) { value_.fetch_add(by, std::memory_order_relaxed); }
    std::uint64_t value() const { return value_.load(std::memory_order_relaxed); }

    // One sample line: `name{labels} value`; `labels` is empty or `a="x",b="y"`.
    void render(std::string& out, std::string_view name, std::string_view labels) const {
        out.append(name);
        if (!labels.empty()) {
            out.append("{").append(labels).append("}");
        }
        out.append(" ").append(std::to_string(value())).append("\n");
    }

  private:
    std::atomic<std::uint64_t> value_{0};
};

}  // namespace corvane::metrics
