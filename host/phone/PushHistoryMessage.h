#pragma once

#include <string>
#include <vector>

#include "phone/PushHistory.h"

namespace corvane {

// The "inspector" message (host/README.md shows it): `records` newest first; `full` when they
// are all the page is to show (a page that just connected), else changes to merge by id.
std::string pushHistoryMessage(const std::vector<PushRecord>& records, bool full);

}  // namespace corvane
