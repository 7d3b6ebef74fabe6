#pragma once

#include <string>
#include <vector>

namespace corvane::testing {

// Redirects the process's standard output (the file descriptor, so writes from any thread
// are caught) into a temporary file until lines() or the destructor restores it.
class StandardOutputCapture {
  public:
    StandardOutputCapture();
    ~StandardOutputCapture();
    StandardOutputCapture(const StandardOutputCapture&) = delete;
    StandardOutputCapture& operator=(const StandardOutputCapture&) = delete;

    // Everything written so far (standard output stays captured).
    std::string text() const;
    // The text split at line feeds; a final line without one is kept as is.
    std::vector<std::string> lines() const;

  private:
    int savedDescriptor_ = -1;
    int captureDescriptor_ = -1;
};

}  // namespace corvane::testing
