#include "platform/StandardOutput.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace corvane {

void writeStandardOutputLine(std::string_view text) {
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text);
    line.push_back('\n');
    // One write(2) per line; the loop only finishes a write that a signal or a full pipe cut.
    std::string_view rest = line;
    while (!rest.empty()) {
        const ssize_t written = ::write(STDOUT_FILENO, rest.data(), rest.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace corvane
