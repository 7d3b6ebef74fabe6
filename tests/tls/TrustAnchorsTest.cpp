// Loading extra trust anchors from a PEM file, as the host and relayd do at start-up.
#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TestPki.h"
#include "tls/TrustAnchors.h"

namespace corvane::tls {
namespace {

using test::testPkiFile;

// Covers both outcomes of fromPemFile with one table. The two-CA bundle is written on the spot by
// joining two PEM files, since PEM blocks may simply follow one another.
TEST(TrustAnchors, LoadsEveryCertificateOrSaysWhyNone) {
    const auto bundle = test::freshDirectory("trust-anchors") / "two.pem";
    {
        // The inner block ends the stream's life, which flushes and closes the file before the
        // loader opens it. Without it the loader could see only part of the bundle.
        std::ofstream out(bundle);
        out << std::ifstream(testPkiFile("ca.pem")).rdbuf();
        out << std::ifstream(testPkiFile("other-ca.pem")).rdbuf();
    }
    struct Case {
        std::string name;
        std::filesystem::path file;
        std::optional<TrustAnchors::LoadError> error;
        std::size_t certificates;
    };
    const std::vector<Case> cases{
        {"one CA", testPkiFile("ca.pem"), std::nullopt, 1},
        {"two CAs in one file", bundle, std::nullopt, 2},
        {"missing file", testPkiFile("missing.pem"), TrustAnchors::LoadError::cannotRead, 0},
        {"a private key only", testPkiFile("ca.key"), TrustAnchors::LoadError::noCertificate, 0},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const auto anchors = TrustAnchors::fromPemFile(row.file);
        if (row.error) {
            // ASSERT stops the test here, so error() is not read from a result that holds anchors.
            ASSERT_FALSE(anchors);
            EXPECT_EQ(anchors.error(), *row.error);
        } else {
            ASSERT_TRUE(anchors);
            EXPECT_EQ(anchors->size(), row.certificates);
        }
    }
}

TEST(TrustAnchors, AddsToAStoreThatAlreadyHoldsThem) {
    const auto anchors = TrustAnchors::fromPemFile(testPkiFile("ca.pem"));
    ASSERT_TRUE(anchors);
    const std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(),
                                                                        &X509_STORE_free);
    EXPECT_TRUE(anchors->addTo(store.get()));
    EXPECT_TRUE(anchors->addTo(store.get()));  // A new TLS context may share the store.
    // The same single CA went in twice, so a count of 1 shows that the second call succeeded
    // without storing a duplicate.
    EXPECT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(store.get())), 1);
}

}  // namespace
}  // namespace corvane::tls
