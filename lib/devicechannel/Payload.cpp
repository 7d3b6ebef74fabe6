#include "devicechannel/Payload.h"

namespace corvane::devicechannel {

Payload::Payload(nlohmann::ordered_json object)
    // Text that is not UTF-8 is written with replacement characters, so that this never throws.
    : text_(object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)),
      object_(std::move(object)) {}

}  // namespace corvane::devicechannel
