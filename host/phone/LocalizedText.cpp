#include "phone/LocalizedText.h"

#include <cstddef>
#include <optional>

namespace corvane {

namespace {

// The argument at `index` when it is a text.
const std::string* argumentAt(const nlohmann::ordered_json& arguments, std::size_t index) {
    if (!arguments.is_array() || index >= arguments.size() || !arguments[index].is_string()) {
        return nullptr;
    }
    return arguments[index].get_ptr<const std::string*>();
}

// The length of a positional placeholder's `N$@` after its percent sign, and N; none when the
// text there is not one.
std::optional<std::pair<std::size_t, std::size_t>> positional(std::string_view rest) {
    std::size_t digits = 0;
    std::size_t position = 0;
    while (digits < rest.size() && digits < 4 && rest[digits] >= '0' && rest[digits] <= '9') {
        position = position * 10 + static_cast<std::size_t>(rest[digits] - '0');
        ++digits;
    }
    if (digits == 0 || position == 0 || rest.substr(digits, 2) != "$@") {
        return std::nullopt;
    }
    return std::pair{digits + 2, position};
}

}  // namespace

std::string localizedText(std::string_view format, const nlohmann::ordered_json& arguments) {
    std::string text;
    std::size_t nextArgument = 0;
    std::size_t at = 0;
    while (at < format.size()) {
        const std::size_t percent = format.find('%', at);
        if (percent == std::string_view::npos) {
            text.append(format.substr(at));
            break;
        }
        text.append(format.substr(at, percent - at));
        const std::string_view rest = format.substr(percent + 1);
        if (rest.starts_with('%')) {
            text.push_back('%');
            at = percent + 2;
            continue;
        }
        std::size_t length = 0;
        std::optional<std::size_t> index;
        if (rest.starts_with('@')) {
            length = 1;
            index = nextArgument++;
        } else if (const auto placeholder = positional(rest)) {
            length = placeholder->first;
            index = placeholder->second - 1;
        }
        const std::string* argument = index ? argumentAt(arguments, *index) : nullptr;
        if (argument == nullptr) {
            // Not a placeholder, or one without its argument: left as written.
            text.append(format.substr(percent, 1 + length));
        } else {
            text.append(*argument);
        }
        at = percent + 1 + length;
    }
    return text;
}

}  // namespace corvane
