#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/ssl/context.hpp>

#include "expected/Expected.h"
#include "relayd/AccessLog.h"
#include "relayd/Config.h"
#include "relayd/ProviderTokenCache.h"

namespace corvane::relayd {

// The files relayd reads at start and again on SIGHUP: the HTTPS side's certificate and key
// (--cert, --key) and the provider signing key (--key-file). Each is read once per load, and
// only when it is a regular file of at most CredentialBytes::kMaxBytes. Start-up and reload
// word a failure alike: the flag, the file and why, never what is in the file.
class CredentialFiles {
  public:
    using ServerTls = std::shared_ptr<boost::asio::ssl::context>;

    explicit CredentialFiles(const Config& config);

    // The HTTPS side's TLS context.
    Expected<ServerTls> loadServerTls();
    // A signer with the key of --key-file, which has made one token already.
    Expected<ProviderTokenCache::Signer> loadSigner();

    // Reads the files again, each credential on its own: one that changed and loads replaces
    // the one in use through its `use` function; one that fails to load leaves it in place.
    // Writes one line per credential to `log`.
    void reload(const std::function<void(ServerTls)>& useServerTls,
                const std::function<void(ProviderTokenCache::Signer)>& useSigner,
                const AccessLog& log);

  private:
    // The credential the files make, or none when they hold what was loaded last and
    // `evenIfUnchanged` is false.
    Expected<std::optional<ServerTls>> readServerTls(bool evenIfUnchanged);
    Expected<std::optional<ProviderTokenCache::Signer>> readSigner(bool evenIfUnchanged);

    const std::filesystem::path certificateFile_;
    const std::filesystem::path privateKeyFile_;
    const std::filesystem::path signingKeyFile_;
    const std::string keyId_;
    const std::string teamId_;
    // Digests of what the files held at the last load that succeeded, to tell an unchanged
    // file from a new one; none before the first.
    std::optional<std::string> serverTlsDigest_;
    std::optional<std::string> signerDigest_;
};

}  // namespace corvane::relayd
