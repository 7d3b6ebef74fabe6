#pragma once

#include <openssl/types.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "expected/Expected.h"

namespace corvane::tls {

// Certificate authorities trusted on top of the system's store, such as the local CA of the
// simulated services: read once from a PEM file, then added to each new TLS context.
class TrustAnchors {
  public:
    // Why a PEM file gave no trust anchors. The callers phrase the message, each in its own
    // words (a command-line option, a constructor's exception).
    enum class LoadError {
        cannotRead,     // the file does not exist or cannot be opened
        noCertificate,  // the file holds no PEM certificate
    };

    // Every certificate of a PEM file.
    static Expected<TrustAnchors, LoadError> fromPemFile(const std::filesystem::path& file);

    // Adds the certificates to the store (a certificate already there counts as added).
    Expected<void> addTo(X509_STORE* store) const;
    Expected<void> addTo(SSL_CTX* context) const;

    std::size_t size() const { return certificates_.size(); }

  private:
    struct FreeCertificate {
        void operator()(X509* certificate) const noexcept;
    };

    TrustAnchors() = default;

    std::vector<std::unique_ptr<X509, FreeCertificate>> certificates_;
};

}  // namespace corvane::tls
