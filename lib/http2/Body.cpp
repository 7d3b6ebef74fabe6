/*
 * Feeds nghttp2 a body from memory: the provider points at its Body, and nghttp2 hands that
 * pointer to readBody when it wants more DATA, so the Body must stay in place meanwhile.
 */
#include "http2/Body.h"

#include <algorithm>
#include <cstring>

namespace corvane::http2 {

namespace {

ssize_t readBody(nghttp2_session*, std::int32_t, std::uint8_t* buffer, std::size_t length,
                 std::uint32_t* dataFlags, nghttp2_data_source* source, void*) {
    auto& body = *static_cast<Body*>(source->ptr);
    if (body.held) {
        return NGHTTP2_ERR_DEFERRED;
    }
    const std::size_t count = std::min(length, body.bytes.size() - body.sent);
    if (count > 0) {
        std::memcpy(buffer, body.bytes.data() + body.sent, count);
    }
    body.sent += count;
    // Ten bytes read four at a time give 4, 4 and 2, the last with EOF; an empty body gives 0 with
    // EOF at once.
    if (body.sent == body.bytes.size()) {
        *dataFlags |= NGHTTP2_DATA_FLAG_EOF;
    }
    return static_cast<ssize_t>(count);
}

}  // namespace

nghttp2_data_provider Body::provider() {
    nghttp2_data_provider provider{};
    provider.source.ptr = this;
    provider.read_callback = readBody;
    return provider;
}

}  // namespace corvane::http2
