/*
 * Loads the server's TLS context and the provider token signer from their files, at first
 * unconditionally and later again on reload. Both kinds follow the same path: read the bytes,
 * compare their digest with that of the last successful load, build the object, and only then
 * remember the new digest. readServerTls and readSigner give an error, an empty optional for
 * unchanged files, or the new object; the load methods and reload differ in whether they ask for
 * the unchanged check.
 */
#include "relayd/CredentialFiles.h"

#include <openssl/evp.h>

#include <chrono>

#include "credentials/CredentialBytes.h"
#include "providerapi/ProviderToken.h"
#include "tls/ServerTls.h"

namespace corvane::relayd {

using credentials::CredentialBytes;

namespace {

// SHA-256 over the parts one after the other; none if the digest cannot be made.
std::optional<std::string> digestOf(std::initializer_list<std::string_view> parts) {
    // The unique_ptr frees the context on each of the early returns below.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        return std::nullopt;
    }
    for (const auto part : parts) {
        if (EVP_DigestUpdate(context.get(), part.data(), part.size()) != 1) {
            return std::nullopt;
        }
    }
    // The buffer starts at the largest size any digest can have, and is cut afterwards to the 32
    // bytes SHA-256 writes.
    std::string digest(EVP_MAX_MD_SIZE, '\0');
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(context.get(), reinterpret_cast<unsigned char*>(digest.data()), &size) !=
        1) {
        return std::nullopt;
    }
    digest.resize(size);
    return digest;
}

// A digest missing on either side counts as different, so when in doubt the files are loaded again
// rather than taken as unchanged.
bool sameDigest(const std::optional<std::string>& loaded, const std::optional<std::string>& now) {
    return loaded && now && *loaded == *now;
}

// The file's bytes, or the flag's message saying which file cannot be used and why.
Expected<CredentialBytes> readCredential(const char* flag, const std::filesystem::path& file) {
    auto bytes = CredentialBytes::read(file);
    if (!bytes) {
        return Unexpected{Error{std::string(flag) + ": cannot use " + file.string() + ": " +
                                bytes.error().message}};
    }
    return bytes;
}

std::string describe(const tls::ServerTlsError& error, const std::filesystem::path& certificate,
                     const std::filesystem::path& key) {
    using Fault = tls::ServerTlsError::Fault;
    switch (error.fault) {
        case Fault::certificateChain:
            return "--cert: cannot use " + certificate.string() + ": " + error.reason;
        case Fault::privateKey:
            return "--key: cannot use " + key.string() + ": " + error.reason;
        // A mismatch is the fault of neither file alone, so it leaves the switch for the message
        // that names both.
        case Fault::keyMismatch:
            break;
    }
    return "--key: " + key.string() + " does not belong to the certificate " + certificate.string();
}

}  // namespace

CredentialFiles::CredentialFiles(const Config& config)
    : certificateFile_(config.certificateFile),
      privateKeyFile_(config.privateKeyFile),
      signingKeyFile_(config.signingKeyFile),
      keyId_(config.keyId),
      teamId_(config.teamId) {}

Expected<CredentialFiles::ServerTls> CredentialFiles::loadServerTls() {
    auto tls = readServerTls(true);
    if (!tls) {
        return Unexpected{std::move(tls).error()};
    }
    // Passing true rules out the empty optional, so the second dereference has a value to reach.
    // loadSigner relies on the same rule.
    return std::move(**tls);
}

Expected<ProviderTokenCache::Signer> CredentialFiles::loadSigner() {
    auto signer = readSigner(true);
    if (!signer) {
        return Unexpected{std::move(signer).error()};
    }
    return std::move(**signer);
}

Expected<std::optional<CredentialFiles::ServerTls>> CredentialFiles::readServerTls(
    bool evenIfUnchanged) {
    auto certificate = readCredential("--cert", certificateFile_);
    if (!certificate) {
        return Unexpected{std::move(certificate).error()};
    }
    auto key = readCredential("--key", privateKeyFile_);
    if (!key) {
        return Unexpected{std::move(key).error()};
    }
    // One digest covers the pair, so renewing just the certificate or just the key rebuilds the
    // context from both.
    auto digest = digestOf({certificate->view(), key->view()});
    if (!evenIfUnchanged && sameDigest(serverTlsDigest_, digest)) {
        return std::optional<ServerTls>();
    }
    auto context = tls::makeServerTlsFromPem(certificate->view(), key->view());
    if (!context) {
        return Unexpected{Error{describe(context.error(), certificateFile_, privateKeyFile_)}};
    }
    // Stored only once the context exists. After a failed reload the digest still describes the
    // pair in use: the bad files are tried again next time, and putting the old ones back is
    // reported as unchanged.
    serverTlsDigest_ = std::move(digest);
    return std::optional<ServerTls>(
        std::make_shared<boost::asio::ssl::context>(std::move(*context)));
}

Expected<std::optional<ProviderTokenCache::Signer>> CredentialFiles::readSigner(
    bool evenIfUnchanged) {
    auto pem = readCredential("--key-file", signingKeyFile_);
    if (!pem) {
        return Unexpected{std::move(pem).error()};
    }
    auto digest = digestOf({pem->view()});
    if (!evenIfUnchanged && sameDigest(signerDigest_, digest)) {
        return std::optional<ProviderTokenCache::Signer>();
    }
    auto key = providerapi::SigningKey::fromPkcs8Pem(pem->view(), signingKeyFile_);
    if (!key) {
        return Unexpected{Error{"--key-file: " + key.error().message}};
    }
    // The lambda holds its own copies of the key and ids, so the signer can outlive this object
    // and later reloads do not alter it.
    ProviderTokenCache::Signer signer = [key = *key, keyId = keyId_,
                                         teamId = teamId_](std::int64_t issuedAt) {
        return providerapi::makeProviderToken(key, keyId, teamId, issuedAt);
    };
    // Signing once now finds a key that cannot sign before any app is waiting.
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    // An empty token means signing failed. The digest is not yet stored here, so the same file is
    // tried again at the next reload.
    if (signer(now.time_since_epoch().count()).empty()) {
        return Unexpected{
            Error{"--key-file: cannot sign provider tokens with " + signingKeyFile_.string()}};
    }
    signerDigest_ = std::move(digest);
    return std::optional<ProviderTokenCache::Signer>(std::move(signer));
}

void CredentialFiles::reload(const std::function<void(ServerTls)>& useServerTls,
                             const std::function<void(ProviderTokenCache::Signer)>& useSigner,
                             const AccessLog& log) {
    // The TLS pair and the signing key are handled separately: a failure in one is logged, its
    // callback is not called, and the other is still reloaded.
    if (auto tls = readServerTls(false); !tls) {
        log.message("error",
                    "reload: " + tls.error().message + "; the TLS certificate in use stays");
    } else if (!*tls) {
        log.message("info", "reload: TLS certificate unchanged");
    } else {
        useServerTls(std::move(**tls));
        log.message("info", "reload: TLS certificate reloaded");
    }

    if (auto signer = readSigner(false); !signer) {
        log.message("error", "reload: " + signer.error().message +
                                 "; the provider signing key in use stays");
    } else if (!*signer) {
        log.message("info", "reload: provider signing key unchanged");
    } else {
        useSigner(std::move(**signer));
        log.message("info", "reload: provider signing key reloaded");
    }
}

}  // namespace corvane::relayd
