#pragma once

#include <openssl/types.h>

#include <filesystem>
#include <memory>
#include <vector>

namespace corvane {

// Certificate authorities that the client trusts on top of the system's store, such as the
// local CA of the simulated services. Loaded once; added to each new TLS context.
class ExtraTrustAnchor {
  public:
    // Reads every certificate of a PEM file. Throws std::runtime_error when the file cannot
    // be read or holds no certificate.
    explicit ExtraTrustAnchor(const std::filesystem::path& pemFile);

    // Adds the certificates to the context's verification store; false when that failed.
    bool addTo(SSL_CTX* context) const noexcept;

  private:
    struct FreeCertificate {
        void operator()(X509* certificate) const noexcept;
    };
    std::vector<std::unique_ptr<X509, FreeCertificate>> certificates_;
};

}  // namespace corvane
