/*
 * Turns a key into display text: lookup() finds the format, then resolve() fills it in one
 * left-to-right pass.
 */
#include "platform/ui/LocalizedStringKey.h"

namespace corvane {

std::string StringsTable::lookup(const std::string& key) const {
    auto found = entries_.find(key);
    return found == entries_.end() ? key : found->second;
}

std::string StringsTable::resolve(const LocalizedStringKey& key) const {
    const std::string format = lookup(key.key);
    std::string text;
    std::size_t nextArgument = 0;
    for (std::size_t index = 0; index < format.size(); ++index) {
        // A "%" at the end or before another character is copied as it stands: "5% off" stays "5%
        // off".
        if (format[index] == '%' && index + 1 < format.size()) {
            const char directive = format[index + 1];
            if (directive == '@') {
                // With too few arguments the "%@" vanishes: "%@ of %@" with only "3" gives "3 of
                // ".
                if (nextArgument < key.arguments.size()) {
                    text += key.arguments[nextArgument++];
                }
                ++index;
                continue;
            }
            if (directive == '%') {
                text += '%';
                ++index;
                continue;
            }
        }
        text += format[index];
    }
    return text;
}

}  // namespace corvane
