#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "cli/Flags.h"

namespace corvane::cli {

struct HelpLayout {
    enum class Environment {
        hidden,     // the help lines name the variables themselves, or there are none
        endOfHelp,  // " [VARIABLE]" after the help's last line
        ownLine,    // "[VARIABLE]" on a line of its own in the help column
    };
    // Where the help starts: "  --flag METAVAR" is padded to this width, and at least one
    // space; a help whose first line is empty starts on the next line.
    std::size_t helpColumn = 24;
    Environment environment = Environment::hidden;
};

// One line or more per flag, in the table's order; a heading is preceded by an empty line
// (except at the top) and printed on its own line.
std::string describeFlags(std::span<const Flag> flags, HelpLayout layout);

}  // namespace corvane::cli
