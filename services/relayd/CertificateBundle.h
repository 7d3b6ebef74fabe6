#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <openssl/x509.h>

namespace corvane::relayd {

// CA certificates read once from a PEM file, added to a TLS context's trust store on top of
// what is already there (the system's store).
class CertificateBundle {
  public:
    // None, with the reason in `error`, when the file cannot be read or holds no certificate.
    static std::optional<CertificateBundle> fromPemFile(const std::filesystem::path& file,
                                                        std::string& error);

    // False when a certificate could not be added.
    bool addTo(X509_STORE* store) const;

    std::size_t size() const { return certificates_.size(); }

  private:
    struct FreeCertificate {
        void operator()(X509* certificate) const { X509_free(certificate); }
    };
    std::vector<std::unique_ptr<X509, FreeCertificate>> certificates_;
};

}  // namespace corvane::relayd
