#pragma once

#include "curl/Failure.h"
#include "platform/Foundation.h"

namespace corvane {

// The platform error for a failed transfer: NSURLErrorDomain, its code, and one fixed text per
// kind that names no host, path or secret.
NSError urlErrorFor(curl::FailureKind failure);

}  // namespace corvane
