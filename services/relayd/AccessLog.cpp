#include "relayd/AccessLog.h"

#include <cstdio>

namespace corvane::relayd {

namespace {

// The client chooses these texts: keep them short and printable so that a line stays one
// line and says nothing else.
std::string printable(std::string_view text, std::size_t limit) {
    std::string clean;
    for (const char c : text.substr(0, limit)) {
        const auto byte = static_cast<unsigned char>(c);
        clean += (byte > 0x20 && byte < 0x7f) ? c : '?';
    }
    if (text.size() > limit) {
        clean += "...";
    }
    return clean.empty() ? "-" : clean;
}

}  // namespace

std::string AccessLog::format(std::string_view method, std::string_view target, unsigned status,
                              std::string_view apnsId, std::chrono::steady_clock::duration duration,
                              std::string_view note) {
    // The query string could carry anything; the path is enough.
    const auto path = target.substr(0, target.find('?'));
    char milliseconds[32];
    std::snprintf(milliseconds, sizeof milliseconds, "%.1fms",
                  std::chrono::duration<double, std::milli>(duration).count());
    std::string line = "relayd: " + printable(method, 16) + " " + printable(path, 64) + " " +
                       std::to_string(status) + " apns-id=" + printable(apnsId, 64) + " " +
                       milliseconds;
    if (!note.empty()) {
        line += " (";
        line += note;
        line += ")";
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
