/*
 * Provides the text rules for metrics output: escaping for label values and help, number
 * formatting, and checks on names. The functions share no state; the two escapers append to the
 * caller's string, and the name checks only report, changing nothing.
 */
#include "metrics/Exposition.h"

#include <charconv>
#include <cmath>

namespace corvane::metrics {

namespace {

// Plain ranges keep this to ASCII whatever the locale.
bool isLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

void appendEscapedLabelValue(std::string& out, std::string_view value) {
    for (const char c : value) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\n':
                out += "\\n";
                break;
            default:
                out += c;
        }
    }
}

// Quotes stay as they are here, unlike in a label value.
void appendEscapedHelp(std::string& out, std::string_view help) {
    for (const char c : help) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
}

std::string formatNumber(double value) {
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value > 0 ? "+Inf" : "-Inf";
    }
    char text[32];
    // Gives the shortest text that reads back as the same double, so 0.1 stays 0.1. No terminator
    // is written, hence the string built up to `end`.
    const auto [end, error] = std::to_chars(text, text + sizeof text, value);
    return error == std::errc{} ? std::string(text, end) : "NaN";
}

bool isMetricName(std::string_view name) {
    if (name.empty() || isDigit(name.front())) {
        return false;
    }
    for (const char c : name) {
        if (!isLetter(c) && !isDigit(c) && c != '_' && c != ':') {
            return false;
        }
    }
    return true;
}

bool isLabelName(std::string_view name) {
    // Stricter than a metric name: a:b and __x pass there but fail here.
    if (name.empty() || isDigit(name.front()) || name.starts_with("__")) {
        return false;
    }
    for (const char c : name) {
        if (!isLetter(c) && !isDigit(c) && c != '_') {
            return false;
        }
    }
    return true;
}

}  // namespace corvane::metrics
