/*
 * Loads PEM certificates into owned X509 objects once and then adds them to any number of TLS
 * contexts. Failed or finished OpenSSL calls leave entries in the thread's error queue, so these
 * are cleared before they can be mistaken for errors of a later call.
 */
#include "ExtraTrustAnchor.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <stdexcept>
#include <string>

namespace corvane {

void ExtraTrustAnchor::FreeCertificate::operator()(X509* certificate) const noexcept {
    X509_free(certificate);
}

ExtraTrustAnchor::ExtraTrustAnchor(const std::filesystem::path& pemFile) {
    const std::unique_ptr<BIO, decltype(&BIO_free)> file(BIO_new_file(pemFile.c_str(), "r"),
                                                         &BIO_free);
    if (!file) {
        ERR_clear_error();
        throw std::runtime_error("cannot read the trust anchor file " + pemFile.string());
    }
    while (X509* certificate = PEM_read_bio_X509(file.get(), nullptr, nullptr, nullptr)) {
        certificates_.emplace_back(certificate);
    }
    // Reading stops with an end-of-file error after the last certificate.
    ERR_clear_error();
    if (certificates_.empty()) {
        throw std::runtime_error("the trust anchor file " + pemFile.string() +
                                 " holds no PEM certificate");
    }
}

bool ExtraTrustAnchor::addTo(SSL_CTX* context) const noexcept {
    // The store still belongs to the context, so it is not freed here.
    X509_STORE* store = SSL_CTX_get_cert_store(context);
    if (store == nullptr) {
        return false;
    }
    for (const auto& certificate : certificates_) {
        // A certificate that is already in the store counts as added.
        if (X509_STORE_add_cert(store, certificate.get()) != 1) {
            ERR_clear_error();
            return false;
        }
    }
    return true;
}

}  // namespace corvane
