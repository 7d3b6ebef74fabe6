#pragma once

#include <nghttp2/nghttp2.h>

#include <cstddef>
#include <string_view>

namespace corvane::http2 {

// A request's or a response's body as nghttp2 reads it, from bytes that whoever submits it keeps
// alive and in place until the stream closes.
struct Body {
    std::string_view bytes;
    std::size_t sent = 0;
    // While held, the stream stays open with its body deferred; nghttp2_session_resume_data
    // after clearing it sends the rest.
    bool held = false;

    // The provider to submit with; it points at this Body.
    nghttp2_data_provider provider();
};

}  // namespace corvane::http2
