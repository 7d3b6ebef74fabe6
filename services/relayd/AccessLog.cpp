#include "relayd/AccessLog.h"

#include <cstdio>

#include "logtext/LogText.h"

namespace corvane::relayd {

namespace {

// The client chooses the method, the path and (through the push service) the id: each stays
// one short field of its line, escaped.
constexpr std::size_t kShortField = 16;
constexpr std::size_t kLongField = 64;
// The note quotes the push service's or the transfer's words.
constexpr std::size_t kNoteBytes = 256;

}  // namespace

std::string AccessLog::format(std::string_view method, std::string_view target, unsigned status,
                              std::string_view apnsId, std::chrono::steady_clock::duration duration,
                              std::string_view note) {
    // The query string could carry anything; the path is enough.
    const auto path = target.substr(0, target.find('?'));
    char milliseconds[32];
    std::snprintf(milliseconds, sizeof milliseconds, "%.1fms",
                  std::chrono::duration<double, std::milli>(duration).count());
    using logtext::escapedField;
    std::string line = "relayd: " + escapedField(method, kShortField) + " " +
                       escapedField(path, kLongField) + " " + std::to_string(status) +
                       " apns-id=" + escapedField(apnsId, kLongField) + " " + milliseconds;
    if (!note.empty()) {
        line += " (" + logtext::escaped(note, kNoteBytes) + ")";
    }
    return line;
}

void AccessLog::write(std::string_view method, std::string_view target, unsigned status,
                      std::string_view apnsId, std::chrono::steady_clock::duration duration,
                      std::string_view note) const {
    const auto line = format(method, target, status, apnsId, duration, note) + "\n";
    // One call, so that lines from several threads do not interleave.
    std::fwrite(line.data(), 1, line.size(), sink_);
    std::fflush(sink_);
}

}  // namespace corvane::relayd
