/*
 * Checks the provider tokens, three base64url parts joined by dots and signed with ES256, from
 * encoding to key loading. Tokens are made with a private key from the test PKI directory, then
 * read for their claims and verified with a public key, two separate steps. Several tests take a
 * good token apart and join it again with one part changed, to show which step refuses it. The
 * signature tests also pin its form: 64 raw bytes, 32 for each half.
 */
#include "providerapi/ProviderToken.h"

#include "TestPki.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>

namespace corvane::providerapi {
namespace {

// The span only points into `text`, so the string must outlive it. That is why callers put a
// dump() result in a variable first.
std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A failed load is recorded and an empty key returned, so the error is never dereferenced as a
// key. ASSERT cannot be used in a function that returns a value.
SigningKey loadSigningKey(const std::string& name) {
    auto key = SigningKey::fromPkcs8File(test::testPkiDir() / name);
    EXPECT_TRUE(key) << key.error().message;
    return key ? *key : SigningKey{};
}

VerificationKey loadVerificationKey(const std::string& name) {
    auto key = VerificationKey::fromPemFile(test::testPkiDir() / name);
    EXPECT_TRUE(key) << key.error().message;
    return key ? *key : VerificationKey{};
}

// The part after the last dot; a token without a dot comes back whole.
std::string signatureOf(const std::string& token) {
    return token.substr(token.rfind('.') + 1);
}
// Header and claims with the dot between them, which is what the signature covers.
std::string signingInputOf(const std::string& token) {
    return token.substr(0, token.rfind('.'));
}

class ProviderTokenTest : public ::testing::Test {
  protected:
    // Runs before each test and loads the two halves of one key pair.
    void SetUp() override {
        signingKey = loadSigningKey("provider.p8");
        verificationKey = loadVerificationKey("provider.pub.pem");
    }
    SigningKey signingKey;
    VerificationKey verificationKey;
};

// The last two rows reach the characters that differ from plain base64: the bytes fb ff split into
// the six-bit values 62, 63 and 60, written "-", "_" and "8".
TEST(Base64Url, EncodesAndDecodesTheStandardVectorsWithTheUrlAlphabet) {
    const struct {
        std::string bytes;
        std::string text;
    } cases[] = {{"", ""},
                 {"f", "Zg"},
                 {"fo", "Zm8"},
                 {"foo", "Zm9v"},
                 {"foob", "Zm9vYg"},
                 {"fooba", "Zm9vYmE"},
                 {"foobar", "Zm9vYmFy"},
                 {"\xfb\xff", "-_8"},
                 {"\xfb\xef\xbe", "----"}};
    for (const auto& c : cases) {
        EXPECT_EQ(base64UrlEncode(bytesOf(c.bytes)), c.text);
        const auto decoded = base64UrlDecode(c.text);
        ASSERT_TRUE(decoded) << c.text;
        EXPECT_EQ(std::string(decoded->begin(), decoded->end()), c.bytes);
    }
}

// "Z" holds only six bits, less than a byte. "Zh" and "Zm9" have leftover bits that are not zero:
// they would decode to the same bytes as "Zg" and "Zm8", and one value must not have two
// spellings.
TEST(Base64Url, RejectsPaddingForeignCharactersAndNonCanonicalText) {
    for (const std::string_view text : {"Zg==", "Zm9v+", "Zm9v/", "Z", "Zh", "Zm9", "Zm.9v"}) {
        EXPECT_FALSE(base64UrlDecode(text)) << text;
    }
}

TEST_F(ProviderTokenTest, RoundTripCarriesHeaderAndClaimsAndVerifies) {
    const auto token = makeProviderToken(signingKey, "LOCALKEY01", "CORVANETM1", 1700000000);
    ASSERT_FALSE(token.empty());

    const auto claims = readProviderToken(token);
    ASSERT_TRUE(claims);
    EXPECT_EQ(claims->keyId, "LOCALKEY01");
    EXPECT_EQ(claims->teamId, "CORVANETM1");
    EXPECT_EQ(claims->issuedAt, 1700000000);
    EXPECT_TRUE(verifyProviderToken(token, verificationKey));

    // Decodes the header without readProviderToken, so the format is checked independently.
    // Comparing parsed JSON ignores member order but allows no extra member.
    const auto header = base64UrlDecode(token.substr(0, token.find('.')));
    ASSERT_TRUE(header);
    EXPECT_EQ(nlohmann::json::parse(header->begin(), header->end()),
              nlohmann::json({{"alg", "ES256"}, {"kid", "LOCALKEY01"}}));
}

TEST_F(ProviderTokenTest, AnotherKeyDoesNotVerify) {
    const auto token = makeProviderToken(signingKey, "LOCALKEY01", "CORVANETM1", 1700000000);
    EXPECT_FALSE(verifyProviderToken(token, loadVerificationKey("other-provider.pub.pem")));

    // The same key id and team signed by another key: matching names must not be enough.
    const auto foreign = makeProviderToken(loadSigningKey("other-provider.p8"), "LOCALKEY01",
                                           "CORVANETM1", 1700000000);
    EXPECT_FALSE(verifyProviderToken(foreign, verificationKey));
}

TEST_F(ProviderTokenTest, TamperedClaimsOrSignatureDoNotVerify) {
    const auto token = makeProviderToken(signingKey, "LOCALKEY01", "CORVANETM1", 1700000000);
    const auto firstDot = token.find('.');
    const auto lastDot = token.rfind('.');

    const nlohmann::json otherClaims = {{"iss", "CORVANETM1"}, {"iat", 1700000001}};
    const auto otherClaimsText = otherClaims.dump();
    // The first piece keeps the dot after the header and the last keeps the dot before the
    // signature, so only the claims change.
    const auto withOtherClaims = token.substr(0, firstDot + 1) +
                                 base64UrlEncode(bytesOf(otherClaimsText)) + token.substr(lastDot);
    // The altered token still reads well, so the refusal below comes from the signature and not
    // from the format.
    ASSERT_TRUE(readProviderToken(withOtherClaims));
    EXPECT_FALSE(verifyProviderToken(withOtherClaims, verificationKey));

    auto flipped = token;
    // The fifth character of the signature carries six full bits, so changing it always changes
    // the decoded bytes. The last character would not do, as some of its bits are unused.
    flipped[lastDot + 5] = flipped[lastDot + 5] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(verifyProviderToken(flipped, verificationKey));

    // Two characters fewer decode to 63 bytes and two more to 66, where 64 are required.
    EXPECT_FALSE(verifyProviderToken(token.substr(0, token.size() - 2), verificationKey));
    EXPECT_FALSE(verifyProviderToken(token + "AA", verificationKey));
    EXPECT_FALSE(verifyProviderToken(signingInputOf(token), verificationKey));
}

TEST_F(ProviderTokenTest, DerEncodedSignatureIsRejected) {
    const auto token = makeProviderToken(signingKey, "LOCALKEY01", "CORVANETM1", 1700000000);
    const auto input = signingInputOf(token);

    // What a signer that forgets to convert OpenSSL's output would send.
    BIO* bio = BIO_new_file((test::testPkiDir() / "provider.p8").c_str(), "r");
    ASSERT_NE(bio, nullptr);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr), &EVP_PKEY_free);
    // Freed before the assertion, which would otherwise leave the test without releasing it.
    BIO_free(bio);
    ASSERT_TRUE(key);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
    std::size_t size = 0;
    ASSERT_EQ(EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()), 1);
    const auto* data = reinterpret_cast<const unsigned char*>(input.data());
    // With no buffer this call only reports the largest size the signature can have. The next call
    // signs and sets the real size, often smaller, to which `der` is then cut.
    ASSERT_EQ(EVP_DigestSign(context.get(), nullptr, &size, data, input.size()), 1);
    std::vector<std::uint8_t> der(size);
    ASSERT_EQ(EVP_DigestSign(context.get(), der.data(), &size, data, input.size()), 1);
    der.resize(size);

    // The signature is genuine and made with the right key; only its encoding is wrong.
    EXPECT_FALSE(verifyProviderToken(input + "." + base64UrlEncode(der), verificationKey));
}

TEST_F(ProviderTokenTest, SignatureHalvesAreAlwaysPaddedTo32Bytes) {
    // About one signature in 128 has an r or s below 2^248; keep signing until one does, so
    // the zero padding is exercised, and check every signature's size on the way.
    bool sawShortHalf = false;
    // Each issue time gives another token to sign. With odds of about 1 in 128 a turn, 20000 turns
    // without a hit are practically impossible.
    for (int issuedAt = 0; issuedAt < 20000 && !sawShortHalf; ++issuedAt) {
        const auto token = makeProviderToken(signingKey, "LOCALKEY01", "CORVANETM1", issuedAt);
        const auto signature = signatureOf(token);
        // 64 bytes are 512 bits, which take 86 characters of six bits without padding.
        ASSERT_EQ(signature.size(), 86U) << token;
        const auto raw = base64UrlDecode(signature);
        ASSERT_TRUE(raw && raw->size() == 64U);
        // Byte 0 starts r and byte 32 starts s, so a zero in either place is a half that needed
        // padding.
        if ((*raw)[0] == 0 || (*raw)[32] == 0) {
            sawShortHalf = true;
            EXPECT_TRUE(verifyProviderToken(token, verificationKey));
        }
    }
    EXPECT_TRUE(sawShortHalf);
}

TEST(ProviderTokenRead, RejectsTokensThatAreNotEs256WithKeyIdAndClaims) {
    const auto part = [](const nlohmann::json& value) {
        const auto text = value.dump();
        return base64UrlEncode(bytesOf(text));
    };
    const auto goodHeader = part({{"alg", "ES256"}, {"kid", "K"}});
    const auto goodClaims = part({{"iss", "T"}, {"iat", 1}});
    // The good parts must be accepted first, or the refusals below would prove nothing. The
    // made-up signature passes because reading checks no signature.
    ASSERT_TRUE(readProviderToken(goodHeader + "." + goodClaims + ".sig"));

    // Each row but the empty one spoils a single thing: the algorithm, a lacking or mistyped
    // member, claims that are no object, the number of parts, the JSON or the base64url.
    const std::string cases[] = {
        part({{"alg", "HS256"}, {"kid", "K"}}) + "." + goodClaims + ".sig",
        part({{"alg", "ES256"}}) + "." + goodClaims + ".sig",
        goodHeader + "." + part({{"iss", "T"}}) + ".sig",
        goodHeader + "." + part({{"iss", "T"}, {"iat", "1"}}) + ".sig",
        goodHeader + "." + part({{"iss", 5}, {"iat", 1}}) + ".sig",
        goodHeader + "." + part(nlohmann::json::array({1})) + ".sig",
        goodHeader + "." + goodClaims,
        goodHeader + "." + goodClaims + ".sig.more",
        goodHeader + "." + base64UrlEncode(bytesOf("{not json")) + ".sig",
        goodHeader + ".@@@.sig",
        "",
    };
    for (const auto& token : cases) {
        EXPECT_FALSE(readProviderToken(token)) << token;
    }
}

TEST(ProviderTokenKeys, UnusableFilesGiveAReasonWithoutTheirContents) {
    const auto missing = SigningKey::fromPkcs8File(test::testPkiDir() / "missing.p8");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message.find("missing.p8"), std::string::npos);

    // A readable PEM file, but it holds a public key where a private one is needed.
    const auto publicKey = SigningKey::fromPkcs8File(test::testPkiDir() / "provider.pub.pem");
    ASSERT_FALSE(publicKey);
    EXPECT_FALSE(publicKey.error().message.empty());

    // A P-384 key is an EC key, but not one ES256 can use.
    const auto p384File = std::filesystem::path(testing::TempDir()) / "p384.p8";
    {
        // EVP_EC_gen is a macro that casts the curve's name to a mutable char*.
        char curve[] = "P-384";
        std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen(curve), &EVP_PKEY_free);
        ASSERT_TRUE(key);
        BIO* bio = BIO_new_file(p384File.c_str(), "w");
        ASSERT_NE(bio, nullptr);
        ASSERT_EQ(PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr),
                  1);
        // Closes the file, so that the key is fully written before it is loaded below.
        BIO_free(bio);
    }
    const auto p384 = SigningKey::fromPkcs8File(p384File);
    ASSERT_FALSE(p384);
    const std::string& error = p384.error().message;
    EXPECT_NE(error.find("P-256"), std::string::npos);
    std::ifstream keyText(p384File);
    std::string firstLine;
    std::getline(keyText, firstLine);
    std::string secondLine;
    std::getline(keyText, secondLine);
    // The first line is only the PEM heading; the second is the start of the encoded key, which
    // must not appear in the message.
    EXPECT_EQ(error.find(secondLine), std::string::npos);
    std::filesystem::remove(p384File);
}

}  // namespace
}  // namespace corvane::providerapi
