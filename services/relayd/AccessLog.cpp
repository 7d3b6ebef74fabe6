#include "relayd/AccessLog.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include <nlohmann/json.hpp>

#include "logtext/LogText.h"
#include "relayd/CompactJson.h"

namespace corvane::relayd {

namespace {

// The client chooses the method, the path and (through the push service) the id: each stays
// one short field of its line, escaped.
constexpr std::size_t kShortField = 16;
constexpr std::size_t kLongField = 64;
// The note quotes the push service's or the transfer's words.
constexpr std::size_t kNoteBytes = 256;

// The query string could carry anything; the path is enough.
std::string_view pathOf(std::string_view target) {
    return target.substr(0, target.find('?'));
}

// "2024-05-01T12:34:56.789Z"
std::string rfc3339(AccessLog::Clock::time_point time) {
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    const auto seconds = static_cast<std::time_t>(milliseconds / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char date[32];
    const auto length = std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &utc);
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03dZ", static_cast<int>(milliseconds % 1000));
    return std::string(date, length) + fraction;
}

// Outside text in a JSON string: bounded like the text line's field; JSON escapes the rest,
// and bytes that are not UTF-8 are replaced when the line is written.
// In the order the text line has its fields, time first.
using OrderedJson = nlohmann::ordered_json;

OrderedJson bounded(std::string_view text, std::size_t limit) {
    if (text.empty()) {
        return nullptr;
    }
    return std::string(text.substr(0, limit));
}

}  // namespace

std::string AccessLog::format(std::string_view method, std::string_view target, unsigned status,
                              std::string_view apnsId, std::chrono::steady_clock::duration duration,
                              std::string_view note) {
    char milliseconds[32];
    std::snprintf(milliseconds, sizeof milliseconds, "%.1fms",
                  std::chrono::duration<double, std::milli>(duration).count());
    using logtext::escapedField;
    std::string line = "relayd: " + escapedField(method, kShortField) + " " +
                       escapedField(pathOf(target), kLongField) + " " + std::to_string(status) +
                       " apns-id=" + escapedField(apnsId, kLongField) + " " + milliseconds;
    if (!note.empty()) {
        line += " (" + logtext::escaped(note, kNoteBytes) + ")";
    }
    return line;
}

std::string AccessLog::formatJson(std::string_view method, std::string_view target, unsigned status,
                                  std::string_view apnsId,
                                  std::chrono::steady_clock::duration duration,
                                  std::string_view note, Clock::time_point time) {
    const double milliseconds = std::chrono::duration<double, std::milli>(duration).count();
    OrderedJson line{{"time", rfc3339(time)},
                     {"method", bounded(method, kShortField)},
                     {"path", bounded(pathOf(target), kLongField)},
                     {"status", status},
                     {"apns_id", bounded(apnsId, kLongField)},
                     {"duration_ms", std::round(milliseconds * 1000) / 1000},
                     {"note", bounded(note, kNoteBytes)}};
    return compactJson(line);
}

std::string AccessLog::formatMessageJson(std::string_view level, std::string_view text,
                                         Clock::time_point time) {
    return compactJson(OrderedJson{{"time", rfc3339(time)}, {"level", level}, {"message", text}});
}

void AccessLog::write(std::string_view method, std::string_view target, unsigned status,
                      std::string_view apnsId, std::chrono::steady_clock::duration duration,
                      std::string_view note) const {
    emit(format_ == LogFormat::json
             ? formatJson(method, target, status, apnsId, duration, note, Clock::now())
             : format(method, target, status, apnsId, duration, note));
}

void AccessLog::message(std::string_view level, std::string_view text) const {
    emit(format_ == LogFormat::json ? formatMessageJson(level, text, Clock::now())
                                    : "relayd: " + std::string(text));
}

void AccessLog::emit(std::string line) const {
    line += '\n';
    // One call, so that lines from several threads do not interleave.
    std::fwrite(line.data(), 1, line.size(), sink_);
    std::fflush(sink_);
}

}  // namespace corvane::relayd
