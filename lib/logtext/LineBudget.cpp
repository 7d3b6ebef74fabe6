/*
 * Counts each line asked about, even dropped ones, in a window that opens with a line, not on the
 * clock's seconds. With 5 allowed, the sixth gets the notice.
 */
#include "logtext/LineBudget.h"

namespace corvane::logtext {

LineBudget::Decision LineBudget::next(Clock::time_point now) {
    if (!started_ || now - windowStart_ >= std::chrono::seconds(1)) {
        started_ = true;
        windowStart_ = now;
        linesInWindow_ = 0;
    }
    ++linesInWindow_;
    if (linesInWindow_ <= linesPerSecond_) {
        return Decision::write;
    }
    return linesInWindow_ == linesPerSecond_ + 1 ? Decision::writeSuppressNotice : Decision::drop;
}

}  // namespace corvane::logtext
