#pragma once

#include <string_view>
#include <vector>

#include "corvane-push/PushOptions.h"

namespace corvane::push {

// Runs one of the testing API's verbs (`arguments` start with its words): prints what the
// answer holds on standard output, or why it failed on standard error. The exit status: 0
// done, 1 refused or not reached or nothing matched in time, 2 bad use.
int runApiVerb(const std::vector<std::string_view>& arguments,
               const EnvironmentLookup& environment);

}  // namespace corvane::push
