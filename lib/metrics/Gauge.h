/*
 * Keeps one signed 64-bit number in an atomic and writes it as a single sample line, so neither
 * updating nor rendering takes a lock.
 */
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::metrics {

// A value that goes up and down. Safe to update from any thread.
class Gauge {
  public:
    static constexpr std::string_view kType = "gauge";

    // Relaxed order is enough because the number stands alone: no other data is published through
    // it.
    void set(std::int64_t value) { value_.store(value, std::memory_order_relaxed); }
    void add(std::int64_t by) { value_.fetch_add(by, std::memory_order_relaxed); }
    std::int64_t value() const { return value_.load(std::memory_order_relaxed); }

    void render(std::string& out, std::string_view name, std::string_view labels) const {
        out.append(name);
        if (!labels.empty()) {
            out.append("{").append(labels).append("}");
        }
        out.append(" ").append(std::to_string(value())).append("\n");
    }

  private:
    std::atomic<std::int64_t> value_{0};
};

}  // namespace corvane::metrics
