#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

namespace corvane::relayd {

// One line per answered request on standard error: method, path, status, push id, duration,
// and a note on a failure. Never a token, key or payload text.
class AccessLog {
  public:
    explicit AccessLog(std::FILE* sink = stderr) : sink_(sink) {}

    void write(std::string_view method, std::string_view target, unsigned status,
               std::string_view apnsId, std::chrono::steady_clock::duration duration,
               std::string_view note = {}) const;

    // The line written for those values, without the line feed.
    static std::string format(std::string_view method, std::string_view target, unsigned status,
                              std::string_view apnsId, std::chrono::steady_clock::duration duration,
                              std::string_view note = {});

  private:
    std::FILE* sink_;
};

}  // namespace corvane::relayd
