/*
 * Builds the two server TLS contexts from one certificate chain and key, differing only in whether
 * "h2" is selected, and turns the first failure into a message naming the file at fault.
 */
#include "pushd/TlsContexts.h"

#include "tls/ServerTls.h"

namespace corvane::pushd {

namespace {

std::string describe(const tls::ServerTlsError& error,
                     const std::filesystem::path& certificateChain,
                     const std::filesystem::path& privateKey) {
    switch (error.fault) {
        case tls::ServerTlsError::Fault::certificateChain:
            return "cannot use the certificate chain " + certificateChain.string() + ": " +
                   error.reason;
        case tls::ServerTlsError::Fault::privateKey:
            return "cannot use the private key " + privateKey.string() + ": " + error.reason;
        case tls::ServerTlsError::Fault::keyMismatch:
            // A mismatch concerns both files, so it leaves the switch for the return below.
            break;
    }
    return "the private key " + privateKey.string() + " does not match the certificate";
}

}  // namespace

Expected<TlsContexts> TlsContexts::load(const std::filesystem::path& certificateChain,
                                        const std::filesystem::path& privateKey) {
    TlsContexts contexts;
    // Each pair holds a pointer to a member of `contexts`, so assigning through it fills the
    // result. On a failure the local is dropped, and a caller gets both contexts or neither.
    for (auto [context, options] :
         {std::pair{&contexts.provider, tls::ServerTlsOptions{.selectH2 = true}},
          std::pair{&contexts.device, tls::ServerTlsOptions{.selectH2 = false}}}) {
        auto made = tls::makeServerTls(certificateChain, privateKey, options);
        if (!made) {
            return Unexpected{Error{describe(made.error(), certificateChain, privateKey)}};
        }
        *context = std::make_unique<boost::asio::ssl::context>(std::move(*made));
    }
    return contexts;
}

}  // namespace corvane::pushd
