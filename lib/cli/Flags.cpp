/*
 * Turns a table of flags, the environment and the command line into one flat list of values, or
 * into the first error met. parse() appends the environment's values before the command line's,
 * and the lookups of Arguments scan that list by flag name, so precedence is settled at lookup and
 * not while parsing. Values and errors point at rows of the caller's table, which must therefore
 * outlive them.
 */
#include "cli/Flags.h"

#include <algorithm>

namespace corvane::cli {

namespace {

const Flag* find(std::span<const Flag> flags, std::string_view name) {
    const auto found = std::find_if(flags.begin(), flags.end(),
                                    [&](const Flag& flag) { return flag.name == name; });
    return found == flags.end() ? nullptr : &*found;
}

Unexpected<ParseError> unknown(std::string_view argument) {
    return Unexpected{
        ParseError{.kind = ParseError::Kind::unknownFlag, .argument = std::string(argument)}};
}

// The check's verdict on a value, as the parse's error when it refuses it.
std::optional<ParseError> refusal(const Flag& flag, const std::string& value,
                                  std::string_view argument, bool fromEnvironment) {
    // Without a check, any text is accepted here, even an empty one.
    if (flag.check == nullptr) {
        return std::nullopt;
    }
    auto verdict = flag.check(value);
    if (verdict) {
        return std::nullopt;
    }
    // For the command line, `argument` is the whole word: "--port=x" in the joined form, but just
    // "--port" when the value came as the next word. For the environment it is the variable's
    // name.
    return ParseError{.kind = ParseError::Kind::badValue,
                      .argument = std::string(argument),
                      .flag = &flag,
                      .reason = std::move(verdict).error().message,
                      .fromEnvironment = fromEnvironment};
}

}  // namespace

std::optional<std::string> Arguments::value(std::string_view flag) const {
    std::optional<std::string> environment;
    std::optional<std::string> commandLine;
    // Each match overwrites its own slot, so "--port 1 --port 2" yields "2". With two slots, the
    // command line wins whatever the order of the list.
    for (const auto& value : values) {
        if (value.flag->name == flag) {
            (value.fromEnvironment ? environment : commandLine) = value.text;
        }
    }
    return commandLine ? commandLine : environment;
}

std::vector<std::string> Arguments::commandLineValues(std::string_view flag) const {
    std::vector<std::string> found;
    for (const auto& value : values) {
        if (value.flag->name == flag && !value.fromEnvironment) {
            found.push_back(value.text);
        }
    }
    return found;
}

std::optional<std::string> Arguments::environmentValue(std::string_view flag) const {
    for (const auto& value : values) {
        if (value.flag->name == flag && value.fromEnvironment) {
            return value.text;
        }
    }
    return std::nullopt;
}

bool Arguments::isSet(std::string_view flag) const {
    // A switch is stored with empty text, so its presence is what counts. A flag that takes a
    // value gives false here even when it was given.
    return std::any_of(values.begin(), values.end(), [&](const Value& value) {
        return value.flag->name == flag && value.flag->takes == Takes::nothing;
    });
}

Expected<Arguments, ParseError> parse(std::span<const Flag> flags,
                                      const std::vector<std::string_view>& arguments,
                                      const Environment& environment, ParseRules rules) {
    Arguments parsed;
    for (const Flag& flag : flags) {
        // Only flags that take a value are read from the environment; a switch that names a
        // variable is skipped.
        if (flag.environment.empty() || flag.takes != Takes::value) {
            continue;
        }
        if (auto text = environment(flag.environment)) {
            // A refused variable ends the parse before the command line is looked at, even if that
            // would have given the flag again or asked for help.
            if (auto error = refusal(flag, *text, flag.environment, true)) {
                return Unexpected{std::move(*error)};
            }
            parsed.values.push_back({&flag, std::move(*text), true});
        }
    }

    bool onlyPositionalsFollow = false;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const auto argument = arguments[index];
        // After "--" every word lands here, including "--port" or a second "--". An empty word
        // does too, as it does not start with a dash.
        if (rules.positionals &&
            (onlyPositionalsFollow || argument == "-" || !argument.starts_with('-'))) {
            parsed.positionals.emplace_back(argument);
            continue;
        }
        if (rules.positionals && argument == "--") {
            onlyPositionalsFollow = true;
            continue;
        }
        // Tested before the table, so it works without a row for it. What follows it is never
        // checked.
        if (argument == "-h") {
            parsed.helpRequested = true;
            return parsed;
        }
        // Without "=", the position is npos and substr takes the whole word. Only the first "="
        // splits: "--define=a=b" gives the name "--define" and the text "a=b".
        const auto equals = argument.find('=');
        const Flag* flag = find(flags, argument.substr(0, equals));
        if (flag == nullptr) {
            return unknown(argument);
        }
        if (flag->takes != Takes::value) {
            // A switch or --help takes no value, not even an empty one.
            if (equals != std::string_view::npos) {
                return unknown(argument);
            }
            if (flag->takes == Takes::helpText) {
                parsed.helpRequested = true;
                return parsed;
            }
            parsed.values.push_back({flag, std::string(), false});
            continue;
        }
        std::string text;
        if (equals != std::string_view::npos) {
            text = argument.substr(equals + 1);
        } else if (index + 1 < arguments.size()) {
            // The next word is taken whatever it looks like, so "--port --help" gives the port the
            // text "--help". The increment keeps the loop from reading that word again as a flag.
            text = arguments[++index];
        } else if (!rules.emptyValueAtEnd) {
            return Unexpected{ParseError{.kind = ParseError::Kind::missingValue,
                                         .argument = std::string(argument),
                                         .flag = flag}};
        }
        if (auto error = refusal(*flag, text, argument, false)) {
            return Unexpected{std::move(*error)};
        }
        parsed.values.push_back({flag, std::move(text), false});
    }
    return parsed;
}

}  // namespace corvane::cli
