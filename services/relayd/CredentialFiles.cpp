/*
 * Loads the TLS certificate with its key and the provider signing key, and replaces either one at
 * reload when its files' bytes have changed. Both loaders digest the files, build the credential,
 * and store the digest only on success, so a stored digest belongs to the last credential that
 * loaded. Reload compares those digests with fresh ones and goes back through the same loaders.
 * The digests are plain members without a lock, so loads and reloads must not overlap.
 */
#include "relayd/CredentialFiles.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <chrono>
#include <fstream>
#include <iterator>

#include "common/ProviderToken.h"
#include "tls/ServerTls.h"

namespace corvane::relayd {

namespace {

// SHA-256 over the files' bytes one after the other; none when one cannot be read. The bytes
// are wiped once digested: one of the files may be a private key.
std::optional<std::string> digestOf(std::initializer_list<std::filesystem::path> files) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        return std::nullopt;
    }
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // An unopened file gives the same empty string as an empty file; is_open() tells the two
        // apart.
        const bool read = !in.bad() && in.is_open();
        const bool digested = EVP_DigestUpdate(context.get(), bytes.data(), bytes.size()) == 1;
        // Wiped ahead of the check below, so the early return passes through it too. A plain
        // memset on a buffer about to be freed could be optimised away.
        OPENSSL_cleanse(bytes.data(), bytes.size());
        if (!read || !digested) {
            return std::nullopt;
        }
    }
    std::string digest(EVP_MAX_MD_SIZE, '\0');
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(context.get(), reinterpret_cast<unsigned char*>(digest.data()), &size) !=
        1) {
        return std::nullopt;
    }
    // The buffer has room for the largest digest OpenSSL makes; SHA-256 fills 32 bytes, and the
    // rest is cut off here.
    digest.resize(size);
    return digest;
}

std::string describe(const tls::ServerTlsError& error, const std::filesystem::path& certificate,
                     const std::filesystem::path& key) {
    using Fault = tls::ServerTlsError::Fault;
    // There is no default, so a compiler can warn when a new Fault lacks a case. A mismatch leaves
    // the switch for the last return, which names both files because either may be the wrong one.
    switch (error.fault) {
        case Fault::certificateChain:
            return "--cert: cannot use " + certificate.string() + ": " + error.reason;
        case Fault::privateKey:
            return "--key: cannot use " + key.string() + ": " + error.reason;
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
    // Digested first: a file replaced in between is seen as changed by the next reload.
    auto digest = digestOf({certificateFile_, privateKeyFile_});
    auto context = tls::makeServerTls(certificateFile_, privateKeyFile_);
    if (!context) {
        return Unexpected{Error{describe(context.error(), certificateFile_, privateKeyFile_)}};
    }
    // A failed load has returned by now and left the old digest alone, so the next reload tries
    // the files again instead of calling them unchanged.
    serverTlsDigest_ = std::move(digest);
    return std::make_shared<boost::asio::ssl::context>(std::move(*context));
}

Expected<ProviderTokenCache::Signer> CredentialFiles::loadSigner() {
    auto digest = digestOf({signingKeyFile_});
    std::string error;
    auto key = apns::SigningKey::fromPkcs8File(signingKeyFile_, error);
    if (!key) {
        return Unexpected{Error{"--key-file: " + error}};
    }
    // Captures values rather than `this`, so the signer does not depend on this object's lifetime.
    ProviderTokenCache::Signer signer = [key = *key, keyId = keyId_,
                                         teamId = teamId_](std::int64_t issuedAt) {
        return apns::makeProviderToken(key, keyId, teamId, issuedAt);
    };
    // Signing once now finds a key that cannot sign before any app is waiting.
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    // An empty token is how signing reports failure. The trial token is dropped; only the signer
    // is returned.
    if (signer(now.time_since_epoch().count()).empty()) {
        return Unexpected{
            Error{"--key-file: cannot sign provider tokens with " + signingKeyFile_.string()}};
    }
    signerDigest_ = std::move(digest);
    return signer;
}

void CredentialFiles::reload(const std::function<void(ServerTls)>& useServerTls,
                             const std::function<void(ProviderTokenCache::Signer)>& useSigner,
                             const AccessLog& log) {
    const auto unchanged = [](const std::optional<std::string>& loaded,
                              const std::optional<std::string>& now) {
        // A missing digest on either side counts as changed, even when both are missing. An
        // unreadable file therefore reaches the loader, whose error says what is wrong.
        return loaded && now && *loaded == *now;
    };

    // One digest covers both files, so a change to either reloads the pair. If only a new
    // certificate is in place, the mismatch fails the load and the old pair stays; a reload after
    // the key arrives picks up both.
    if (unchanged(serverTlsDigest_, digestOf({certificateFile_, privateKeyFile_}))) {
        log.message("info", "reload: TLS certificate unchanged");
    } else if (auto tls = loadServerTls()) {
        useServerTls(std::move(*tls));
        log.message("info", "reload: TLS certificate reloaded");
    } else {
        log.message("error",
                    "reload: " + tls.error().message + "; the TLS certificate in use stays");
    }

    // Runs whatever became of the TLS files above.
    if (unchanged(signerDigest_, digestOf({signingKeyFile_}))) {
        log.message("info", "reload: provider signing key unchanged");
    } else if (auto signer = loadSigner()) {
        useSigner(std::move(*signer));
        log.message("info", "reload: provider signing key reloaded");
    } else {
        log.message("error", "reload: " + signer.error().message +
                                 "; the provider signing key in use stays");
    }
}

}  // namespace corvane::relayd
