#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace corvane {

// A key of the strings table, with the arguments of its format. A text built from one value
// alone ("\(value)" on the platform) is the empty format "%@" with that value as its only
// argument: the format is looked up, never the value, so the value shows verbatim.
struct LocalizedStringKey {
    std::string key;
    std::vector<std::string> arguments;

    LocalizedStringKey(const char* literal) : key(literal) {}
    explicit LocalizedStringKey(std::string literal) : key(std::move(literal)) {}

    static LocalizedStringKey formatting(std::string value) {
        LocalizedStringKey formatted("%@");
        formatted.arguments.push_back(std::move(value));
        return formatted;
    }

    friend bool operator==(const LocalizedStringKey&, const LocalizedStringKey&) = default;
};

// The app's default strings table: each key's text, or the key itself when it has none.
class StringsTable {
  public:
    StringsTable() = default;
    explicit StringsTable(std::map<std::string, std::string> entries)
        : entries_(std::move(entries)) {}

    std::string lookup(const std::string& key) const;
    // The looked-up format with each "%@" replaced by the next argument ("%%" gives "%").
    std::string resolve(const LocalizedStringKey& key) const;

  private:
    std::map<std::string, std::string> entries_;
};

}  // namespace corvane
