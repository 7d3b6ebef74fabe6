/*
 * Finds push types by name and joins their names for messages, over whichever span of types the
 * caller passes.
 */
#include "payload/PushType.h"

#include <algorithm>

namespace corvane::payload {

// The composer's span is cut from kPushTypes by position, so reordering that table stops the build
// here.
static_assert(kComposerPushTypes[0].name == "alert" && kComposerPushTypes[1].name == "background",
              "the composer's push types are alert and background");

const PushType* findPushType(std::string_view name, std::span<const PushType> types) {
    const auto found = std::find_if(types.begin(), types.end(),
                                    [name](const PushType& type) { return type.name == name; });
    // The pointer leads into the caller's array and is valid only as long as that is.
    return found == types.end() ? nullptr : &*found;
}

std::string pushTypeNames(std::span<const PushType> types, std::string_view quote) {
    std::string names;
    for (std::size_t index = 0; index < types.size(); ++index) {
        if (index > 0) {
            // Two names give "a or b"; three give "a, b, or c".
            names += types.size() == 2 ? " or " : (index + 1 == types.size() ? ", or " : ", ");
        }
        names += quote;
        names += types[index].name;
        names += quote;
    }
    return names;
}

}  // namespace corvane::payload
