#pragma once

// A program's flags as one table: the parse reads the command line and the environment
// against it, and HelpText.h prints --help from it.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "expected/Expected.h"

namespace corvane::cli {

enum class Takes {
    value,     // --flag VALUE or --flag=VALUE
    nothing,   // a switch: --flag
    helpText,  // --help (and -h): the parse stops and asks for the help text
};

// Says why a value cannot be used, in words that follow the flag's name; none when it can.
using ValueCheck = Expected<void> (*)(std::string_view value);

struct Flag {
    std::string_view name;              // "--port"
    std::string_view environment = {};  // read when the flag is not given; "" for none
    std::string_view metavar = {};      // what the help shows after the name; "" for none
    std::string_view help = {};         // lines after the first start in the help column
    Takes takes = Takes::value;
    ValueCheck check = nullptr;     // run as each value is read; none: the program checks later
    std::string_view heading = {};  // starts a new group of flags in the help text
};

struct ParseRules {
    // Arguments that are not flags ("FILE", "-", everything after "--") are kept in order;
    // without this they are unknown flags.
    bool positionals = false;
    // A value flag as the last argument takes an empty value instead of failing.
    bool emptyValueAtEnd = false;
};

struct ParseError {
    enum class Kind {
        unknownFlag,   // `argument` is neither a flag of the table nor a positional
        missingValue,  // `flag` was the last argument and wants a value
        badValue,      // `flag`'s check refused the value; `reason` says why
    };
    Kind kind = Kind::unknownFlag;
    std::string argument = {};  // as given on the command line
    const Flag* flag = nullptr;
    std::string reason = {};
    bool fromEnvironment = false;  // a badValue read from flag->environment
};

// One value as read, from the command line or from the environment.
struct Value {
    const Flag* flag;
    std::string text;
    bool fromEnvironment;
};

class Arguments {
  public:
    bool helpRequested = false;
    // The environment's values (in the table's order), then the command line's (in its order).
    std::vector<Value> values;
    std::vector<std::string> positionals;

    // The flag's last value on the command line, else its environment variable's; none when
    // neither is there.
    std::optional<std::string> value(std::string_view flag) const;
    // Every value of the flag given on the command line, in order (for repeatable flags).
    std::vector<std::string> commandLineValues(std::string_view flag) const;
    std::optional<std::string> environmentValue(std::string_view flag) const;
    // Whether a switch was given.
    bool isSet(std::string_view flag) const;
};

// Reads one environment variable; none when it is not set.
using Environment = std::function<std::optional<std::string>(std::string_view name)>;

// `arguments` excludes the program's name. The environment is read for every flag that names
// a variable, before the command line; a check that fails there fails the parse.
Expected<Arguments, ParseError> parse(std::span<const Flag> flags,
                                      const std::vector<std::string_view>& arguments,
                                      const Environment& environment, ParseRules rules = {});

}  // namespace corvane::cli
