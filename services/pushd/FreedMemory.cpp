/*
 * Has glibc release free heap memory, keeping no extra padding on top.
 */
#include "pushd/FreedMemory.h"

#include <malloc.h>

namespace corvane::pushd {

void returnFreedMemory() {
    malloc_trim(0);
}

}  // namespace corvane::pushd
