#pragma once

#include <string>
#include <string_view>

namespace corvane::metrics {

// The content type of what Registry::render() writes (Prometheus text format 0.0.4).
inline constexpr std::string_view kExpositionContentType =
    "text/plain; version=0.0.4; charset=utf-8";

// A label value between its double quotes: backslash, double quote and line feed escaped.
void appendEscapedLabelValue(std::string& out, std::string_view value);
// A HELP text: backslash and line feed escaped.
void appendEscapedHelp(std::string& out, std::string_view help);
// A sample value or bucket bound: the shortest decimal form that reads back the same,
// "+Inf", "-Inf" or "NaN".
std::string formatNumber(double value);

// True for a metric name ([a-zA-Z_:][a-zA-Z0-9_:]*) and a label name ([a-zA-Z_][a-zA-Z0-9_]*,
// not starting with "__", which Prometheus keeps for itself).
bool isMetricName(std::string_view name);
bool isLabelName(std::string_view name);

}  // namespace corvane::metrics
