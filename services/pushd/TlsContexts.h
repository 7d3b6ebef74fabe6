#pragma once

#include <boost/asio/ssl/context.hpp>
#include <filesystem>
#include <memory>

#include "expected/Expected.h"

namespace corvane::pushd {

// Server TLS for both listeners, from one certificate chain and key: the provider API's
// context selects "h2" by ALPN; the device channel's negotiates no ALPN (WebSocket on HTTP/1.1).
struct TlsContexts {
    std::unique_ptr<boost::asio::ssl::context> provider;
    std::unique_ptr<boost::asio::ssl::context> device;

    static Expected<TlsContexts> load(const std::filesystem::path& certificateChain,
                                      const std::filesystem::path& privateKey);
};

}  // namespace corvane::pushd
