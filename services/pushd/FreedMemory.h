#pragma once

namespace corvane::pushd {

// Hands the heap's free pages back to the system. glibc keeps memory that was freed in the
// middle of the heap, so a dropped backlog of many small messages would otherwise stay in
// pushd's resident size after its device left.
void returnFreedMemory();

}  // namespace corvane::pushd
