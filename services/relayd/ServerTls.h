#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <boost/asio/ssl/context.hpp>

namespace corvane::relayd {

// The TLS context of relayd's HTTPS side: TLS 1.2 or newer, the given certificate chain and
// key. None, with the reason and the flag to blame in `error`, when they cannot be used.
std::optional<boost::asio::ssl::context> makeServerTls(const std::filesystem::path& certificate,
                                                       const std::filesystem::path& privateKey,
                                                       std::string& error);

}  // namespace corvane::relayd
