#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

namespace corvane::relayd {

// How relayd writes its log lines: "relayd: ..." text, or one JSON object per line.
enum class LogFormat { text, json };

// relayd's log on standard error: one line per answered request (method, path, status, push
// id, duration, and a note on a failure; never a token, key or payload text), and relayd's
// own messages. Each line is written with one call, so lines from several threads do not
// interleave.
class AccessLog {
  public:
    using Clock = std::chrono::system_clock;

    explicit AccessLog(std::FILE* sink = stderr, LogFormat format = LogFormat::text)
        : sink_(sink), format_(format) {}

    void write(std::string_view method, std::string_view target, unsigned status,
               std::string_view apnsId, std::chrono::steady_clock::duration duration,
               std::string_view note = {}) const;
    // One of relayd's own messages ("listening on ..."); `level` is "info" or "error".
    void message(std::string_view level, std::string_view text) const;
    bool writesJson() const { return format_ == LogFormat::json; }

    // The text line written for those values, without the line feed.
    static std::string format(std::string_view method, std::string_view target, unsigned status,
                              std::string_view apnsId, std::chrono::steady_clock::duration duration,
                              std::string_view note = {});
    // The JSON line for the same values at `time`: time (RFC 3339, UTC), method, path, status,
    // apns_id, duration_ms, note (null when there is none).
    static std::string formatJson(std::string_view method, std::string_view target, unsigned status,
                                  std::string_view apnsId,
                                  std::chrono::steady_clock::duration duration,
                                  std::string_view note, Clock::time_point time);
    // {"time","level","message"} for one of relayd's own messages.
    static std::string formatMessageJson(std::string_view level, std::string_view text,
                                         Clock::time_point time);

  private:
    void emit(std::string line) const;

    std::FILE* sink_;
    LogFormat format_;
};

}  // namespace corvane::relayd
