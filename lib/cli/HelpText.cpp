/*
 * Builds the help text in one pass over the table. Each flag's help and its variable's name are
 * first joined into one string, which is then split at newlines and laid out in two columns, so
 * the variable's name is aligned like any other help line.
 */
#include "cli/HelpText.h"

#include <string_view>

namespace corvane::cli {

std::string describeFlags(std::span<const Flag> flags, HelpLayout layout) {
    const std::string indent(layout.helpColumn, ' ');
    std::string text;
    for (const Flag& flag : flags) {
        if (!flag.heading.empty()) {
            text += text.empty() ? "" : "\n";
            text += std::string(flag.heading) + "\n";
        }
        std::string lines = std::string(flag.help);
        if (!flag.environment.empty()) {
            if (layout.environment == HelpLayout::Environment::endOfHelp) {
                lines += " [" + std::string(flag.environment) + "]";
            } else if (layout.environment == HelpLayout::Environment::ownLine) {
                // With an empty help this starts with a newline, so the flag stands alone and the
                // variable goes below it.
                lines += "\n[" + std::string(flag.environment) + "]";
            }
        }
        std::string left = "  " + std::string(flag.name);
        if (!flag.metavar.empty()) {
            left += " " + std::string(flag.metavar);
        }
        // The first line beside the flag, unless it is empty; the others in the help column.
        std::string_view rest = lines;
        bool first = true;
        // Runs at least once, so a flag without help still prints its name.
        while (true) {
            const auto newline = rest.find('\n');
            const auto line = rest.substr(0, newline);
            if (first) {
                text += left;
                if (!line.empty()) {
                    // With a column of 24, "  --port PORT" is 13 wide and gets 11 spaces. The
                    // comparison also keeps the unsigned subtraction from wrapping when the left
                    // part is wider.
                    text += std::string(
                        left.size() < layout.helpColumn ? layout.helpColumn - left.size() : 1, ' ');
                    text += line;
                }
            } else {
                text += indent + std::string(line);
            }
            text += "\n";
            first = false;
            if (newline == std::string_view::npos) {
                break;
            }
            rest = rest.substr(newline + 1);
        }
    }
    return text;
}

}  // namespace corvane::cli
