/*
 * Keeps the certificates of a PEM file in memory and adds them to OpenSSL certificate stores.
 * fromPemFile collects them and refuses a file that yields none; addTo then puts them in a store,
 * given directly or through its context. Where an OpenSSL call here fails, the error queue is
 * cleared, so that later calls on the thread do not pick up stale entries.
 */
#include "tls/TrustAnchors.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace corvane::tls {

void TrustAnchors::FreeCertificate::operator()(X509* certificate) const noexcept {
    X509_free(certificate);
}

Expected<TrustAnchors, TrustAnchors::LoadError> TrustAnchors::fromPemFile(
    const std::filesystem::path& file) {
    const std::unique_ptr<BIO, decltype(&BIO_free)> stream(BIO_new_file(file.c_str(), "r"),
                                                           &BIO_free);
    if (!stream) {
        ERR_clear_error();
        return Unexpected{LoadError::cannotRead};
    }
    TrustAnchors anchors;
    while (X509* certificate = PEM_read_bio_X509(stream.get(), nullptr, nullptr, nullptr)) {
        // The list takes ownership of the certificate, which FreeCertificate later releases.
        anchors.certificates_.emplace_back(certificate);
    }
    // Reading ends with "no start line" after the last certificate; that is not a failure.
    ERR_clear_error();
    if (anchors.certificates_.empty()) {
        return Unexpected{LoadError::noCertificate};
    }
    return anchors;
}

Expected<void> TrustAnchors::addTo(X509_STORE* store) const {
    if (store == nullptr) {
        return Unexpected{Error{"the TLS context has no certificate store"}};
    }
    for (const auto& certificate : certificates_) {
        // The store takes its own reference, so it stays valid after this object is gone. On
        // failure, anchors added before this one remain in the store.
        if (X509_STORE_add_cert(store, certificate.get()) != 1) {
            ERR_clear_error();
            return Unexpected{Error{"a trust anchor could not be added to the certificate store"}};
        }
    }
    return {};
}

Expected<void> TrustAnchors::addTo(SSL_CTX* context) const {
    // The store still belongs to the context, so it is not freed here.
    return addTo(SSL_CTX_get_cert_store(context));
}

}  // namespace corvane::tls
