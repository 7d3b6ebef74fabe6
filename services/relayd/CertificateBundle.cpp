#include "relayd/CertificateBundle.h"

#include <cstdio>

#include <openssl/err.h>
#include <openssl/pem.h>

namespace corvane::relayd {

std::optional<CertificateBundle> CertificateBundle::fromPemFile(const std::filesystem::path& file,
                                                                std::string& error) {
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream(std::fopen(file.c_str(), "r"),
                                                                 &std::fclose);
    if (!stream) {
        error = "cannot read " + file.string();
        return std::nullopt;
    }
    CertificateBundle bundle;
    while (X509* certificate = PEM_read_X509(stream.get(), nullptr, nullptr, nullptr)) {
        bundle.certificates_.emplace_back(certificate);
    }
    // The loop ends with "no start line" at the end of the file; that is not a failure.
    ERR_clear_error();
    if (bundle.certificates_.empty()) {
        error = file.string() + " holds no PEM certificate";
        return std::nullopt;
    }
    return bundle;
}

bool CertificateBundle::addTo(X509_STORE* store) const {
    for (const auto& certificate : certificates_) {
        // Adding a certificate the store already holds succeeds.
        if (X509_STORE_add_cert(store, certificate.get()) != 1) {
            ERR_clear_error();
            return false;
        }
    }
    return true;
}

}  // namespace corvane::relayd
