/*
 * Makes, reads and verifies provider tokens: JWTs signed with ES256, whose header, claims and
 * signature are base64url texts joined by dots. Keys are read from PEM through readPemKey(), which
 * takes P-256 keys only. makeProviderToken() turns OpenSSL's DER signature into the token's raw
 * form, and verifyProviderToken() turns it back before checking. Verifying looks at the signature
 * alone and readProviderToken() at the form of the header and claims alone, so a caller that needs
 * both must call both.
 */
#include "providerapi/ProviderToken.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <array>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>

namespace corvane::providerapi {

namespace {

// With these deleters, every early return below frees what OpenSSL has allocated so far.
struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

struct BioDeleter {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct SigDeleter {
    void operator()(ECDSA_SIG* signature) const { ECDSA_SIG_free(signature); }
};
struct BignumDeleter {
    void operator()(BIGNUM* number) const { BN_free(number); }
};
using BignumPtr = std::unique_ptr<BIGNUM, BignumDeleter>;

// A failed check leaves entries on the thread's OpenSSL error queue; a TLS stream on the same
// thread would later read them as its own failure, so they are cleared on the way out.
struct ErrorQueueCleaner {
    ErrorQueueCleaner() = default;
    ErrorQueueCleaner(const ErrorQueueCleaner&) = delete;
    ErrorQueueCleaner& operator=(const ErrorQueueCleaner&) = delete;
    ~ErrorQueueCleaner() { ERR_clear_error(); }
};

constexpr std::size_t kHalfSignatureSize = 32;
constexpr std::size_t kRawSignatureSize = 2 * kHalfSignatureSize;

// A character's index is its 6-bit value; base64UrlValue() is the inverse and has to change with
// it.
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Gives 0 for 'A', 26 for 'a', 52 for '0', and -1 for anything outside the alphabet, including the
// '=' of padded base64.
int base64UrlValue(char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '-') {
        return 62;
    }
    if (c == '_') {
        return 63;
    }
    return -1;
}

// Keeps OpenSSL from prompting on the terminal for an encrypted key's password.
int refusePassword(char* /*buffer*/, int /*size*/, int /*rwflag*/, void* /*userdata*/) {
    return 0;
}

// The three names stand for the same curve. ES256 is defined on it, and the 32-byte signature
// halves depend on it.
bool isP256(EVP_PKEY* key) {
    if (EVP_PKEY_is_a(key, "EC") != 1) {
        return false;
    }
    std::array<char, 64> group{};
    std::size_t length = 0;
    if (EVP_PKEY_get_group_name(key, group.data(), group.size(), &length) != 1) {
        return false;
    }
    const std::string_view name(group.data(), length);
    return name == "prime256v1" || name == "P-256" || name == "secp256r1";
}

// `bio` holds the PEM text of `file`.
template <typename Reader>
Expected<PkeyPtr> readPemKey(BIO* bio, const std::filesystem::path& file, std::string_view what,
                             Reader reader) {
    // The reader may return a raw EVP_PKEY*, owned from here on, or a PkeyPtr: this construction
    // takes both.
    PkeyPtr key(reader(bio));
    if (!key) {
        return Unexpected{Error{file.string() + " holds no readable " + std::string(what)}};
    }
    if (!isP256(key.get())) {
        return Unexpected{Error{file.string() + " is not a P-256 (ES256) key"}};
    }
    return key;
}

template <typename Reader>
Expected<PkeyPtr> readPemKey(const std::filesystem::path& file, std::string_view what,
                             Reader reader) {
    // Declared first and so destroyed last, after the BIO and on each return path.
    const ErrorQueueCleaner cleaner;
    std::unique_ptr<BIO, BioDeleter> bio(BIO_new_file(file.c_str(), "r"));
    if (!bio) {
        return Unexpected{Error{"cannot open " + file.string()}};
    }
    return readPemKey(bio.get(), file, what, reader);
}

PkeyPtr readPkcs8PrivateKey(BIO* bio) {
    return PkeyPtr(PEM_read_bio_PrivateKey(bio, nullptr, refusePassword, nullptr));
}

// The parts are views into the token's text, which has to outlive them.
struct TokenParts {
    std::string_view header;
    std::string_view claims;
    std::string_view signature;
    std::string_view signingInput;  // header '.' claims
};

// Exactly two dots are required. In "aa.bb.cc" they are at 2 and 5: the claims start at 3 and are
// 5 - 2 - 1 = 2 long, the signature starts at 6, and the signing input is the first 5 characters.
std::optional<TokenParts> splitToken(std::string_view token) {
    const auto firstDot = token.find('.');
    if (firstDot == std::string_view::npos) {
        return std::nullopt;
    }
    const auto secondDot = token.find('.', firstDot + 1);
    if (secondDot == std::string_view::npos ||
        token.find('.', secondDot + 1) != std::string_view::npos) {
        return std::nullopt;
    }
    return TokenParts{token.substr(0, firstDot),
                      token.substr(firstDot + 1, secondDot - firstDot - 1),
                      token.substr(secondDot + 1), token.substr(0, secondDot)};
}

std::optional<nlohmann::json> decodeJsonObject(std::string_view part) {
    const auto bytes = base64UrlDecode(part);
    if (!bytes) {
        return std::nullopt;
    }
    // The last argument turns exceptions off, so malformed JSON comes back as a discarded value.
    auto value = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
    if (value.is_discarded() || !value.is_object()) {
        return std::nullopt;
    }
    return value;
}

std::string base64UrlJson(const nlohmann::json& value) {
    const std::string text = value.dump();
    return base64UrlEncode(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace

struct SigningKey::Impl {
    PkeyPtr key;
};

struct VerificationKey::Impl {
    PkeyPtr key;
};

std::string base64UrlEncode(std::span<const std::uint8_t> bytes) {
    std::string text;
    // Four characters for three bytes, rounded up and without padding: 1 byte needs 2 characters,
    // 2 bytes need 3, 3 bytes need 4.
    text.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t index = 0;
    for (; index + 3 <= bytes.size(); index += 3) {
        // Three bytes make 24 bits, cut into four 6-bit indexes: 0x4D 0x61 0x6E gives 19, 22, 5
        // and 46, which is "TWFu".
        const std::uint32_t group = (std::uint32_t{bytes[index]} << 16) |
                                    (std::uint32_t{bytes[index + 1]} << 8) |
                                    std::uint32_t{bytes[index + 2]};
        text += kAlphabet[(group >> 18) & 0x3F];
        text += kAlphabet[(group >> 12) & 0x3F];
        text += kAlphabet[(group >> 6) & 0x3F];
        text += kAlphabet[group & 0x3F];
    }
    const std::size_t rest = bytes.size() - index;
    if (rest == 1) {
        // The 8 bits of one last byte are filled up with four zero bits: 0x4D gives 19 and 16,
        // which is "TQ".
        const std::uint32_t group = std::uint32_t{bytes[index]} << 16;
        text += kAlphabet[(group >> 18) & 0x3F];
        text += kAlphabet[(group >> 12) & 0x3F];
    } else if (rest == 2) {
        // Two last bytes are 16 bits, which three characters hold with two zero bits to spare.
        const std::uint32_t group =
            (std::uint32_t{bytes[index]} << 16) | (std::uint32_t{bytes[index + 1]} << 8);
        text += kAlphabet[(group >> 18) & 0x3F];
        text += kAlphabet[(group >> 12) & 0x3F];
        text += kAlphabet[(group >> 6) & 0x3F];
    }
    return text;
}

std::optional<std::vector<std::uint8_t>> base64UrlDecode(std::string_view text) {
    // One character beyond a group of four carries 6 bits, too few for a byte, so no encoding has
    // this length.
    if (text.size() % 4 == 1) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() * 3 / 4);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (const char c : text) {
        const int value = base64UrlValue(c);
        if (value < 0) {
            return std::nullopt;
        }
        // Bits already written out stay in the buffer and in time shift off its top, which is well
        // defined for an unsigned type. Only the lowest `bits` bits still count.
        buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<std::uint8_t>((buffer >> bits) & 0xFF));
        }
    }
    // Leftover bits must be zero so that each byte string has exactly one encoding.
    if ((buffer & ((1U << bits) - 1U)) != 0) {
        // "TQ" leaves 1232 in the buffer: shifted by 4 that is 0x4D, and the low four bits are
        // zero. "TR" would give the same byte but leaves 0001, so it is refused.
        return std::nullopt;
    }
    return bytes;
}

Expected<SigningKey> SigningKey::fromPkcs8File(const std::filesystem::path& file) {
    auto key = readPemKey(file, "private key", readPkcs8PrivateKey);
    if (!key) {
        return Unexpected{std::move(key).error()};
    }
    auto impl = std::make_shared<Impl>();
    impl->key = std::move(*key);
    return SigningKey{std::move(impl)};
}

Expected<SigningKey> SigningKey::fromPkcs8Pem(std::string_view pem,
                                              const std::filesystem::path& file) {
    const ErrorQueueCleaner cleaner;
    // BIO_new_mem_buf() takes its length as an int, so a longer text could not be passed on
    // correctly.
    if (pem.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        return Unexpected{Error{file.string() + " holds no readable private key"}};
    }
    // The BIO reads `pem` in place without copying it, so the text has to stay valid until the key
    // is read. `file` only names the source in messages.
    std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) {
        return Unexpected{Error{"cannot read " + file.string()}};
    }
    auto key = readPemKey(bio.get(), file, "private key", readPkcs8PrivateKey);
    if (!key) {
        return Unexpected{std::move(key).error()};
    }
    auto impl = std::make_shared<Impl>();
    impl->key = std::move(*key);
    return SigningKey{std::move(impl)};
}

Expected<VerificationKey> VerificationKey::fromPemFile(const std::filesystem::path& file) {
    auto key = readPemKey(file, "public key", [](BIO* bio) {
        return PEM_read_bio_PUBKEY(bio, nullptr, refusePassword, nullptr);
    });
    if (!key) {
        return Unexpected{std::move(key).error()};
    }
    auto impl = std::make_shared<Impl>();
    impl->key = std::move(*key);
    return VerificationKey{std::move(impl)};
}

std::string makeProviderToken(const SigningKey& key, std::string_view keyId,
                              std::string_view teamId, std::int64_t issuedAt) {
    const ErrorQueueCleaner cleaner;
    const nlohmann::json header = {{"alg", "ES256"}, {"kid", keyId}};
    const nlohmann::json claims = {{"iss", teamId}, {"iat", issuedAt}};
    // Up to here the token is the signing input; the second dot and the signature are appended
    // once it is signed.
    std::string token = base64UrlJson(header) + "." + base64UrlJson(claims);

    std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> context(EVP_MD_CTX_new());
    std::size_t derSize = 0;
    // With a null buffer, EVP_DigestSign() signs nothing and only gives the largest size the
    // signature may have. Any failure, a key without an Impl included, makes the result an empty
    // string.
    if (!context || !key.impl ||
        EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key.impl->key.get()) !=
            1 ||
        EVP_DigestSign(context.get(), nullptr, &derSize,
                       reinterpret_cast<const unsigned char*>(token.data()), token.size()) != 1) {
        return {};
    }
    std::vector<unsigned char> der(derSize);
    // This call sets derSize to the length really written. DER signatures vary in length, so the
    // decoding below goes by derSize and not by the size of the buffer.
    if (EVP_DigestSign(context.get(), der.data(), &derSize,
                       reinterpret_cast<const unsigned char*>(token.data()), token.size()) != 1) {
        return {};
    }
    // OpenSSL signs in DER; the token carries r and s as two fixed 32-byte big-endian halves.
    const unsigned char* cursor = der.data();
    std::unique_ptr<ECDSA_SIG, SigDeleter> signature(
        d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(derSize)));
    if (!signature) {
        return {};
    }
    std::array<std::uint8_t, kRawSignatureSize> raw{};
    // BN_bn2binpad() fills up with leading zeros. A number that fits in 31 bytes would otherwise
    // come out short and no longer fill its half.
    if (BN_bn2binpad(ECDSA_SIG_get0_r(signature.get()), raw.data(), kHalfSignatureSize) !=
            static_cast<int>(kHalfSignatureSize) ||
        BN_bn2binpad(ECDSA_SIG_get0_s(signature.get()), raw.data() + kHalfSignatureSize,
                     kHalfSignatureSize) != static_cast<int>(kHalfSignatureSize)) {
        return {};
    }
    token += '.';
    token += base64UrlEncode(raw);
    return token;
}

std::optional<ProviderTokenClaims> readProviderToken(std::string_view token) {
    const auto parts = splitToken(token);
    if (!parts) {
        return std::nullopt;
    }
    const auto header = decodeJsonObject(parts->header);
    const auto claims = decodeJsonObject(parts->claims);
    if (!header || !claims) {
        return std::nullopt;
    }
    const auto alg = header->find("alg");
    const auto kid = header->find("kid");
    const auto iss = claims->find("iss");
    const auto iat = claims->find("iat");
    // The type checks come before each get(), which would throw on another type. `iat` has to be a
    // JSON integer: 1700000000 passes, 1700000000.5 and "1700000000" do not.
    if (alg == header->end() || !alg->is_string() || alg->get<std::string>() != "ES256" ||
        kid == header->end() || !kid->is_string() || iss == claims->end() || !iss->is_string() ||
        iat == claims->end() || !iat->is_number_integer()) {
        return std::nullopt;
    }
    return ProviderTokenClaims{kid->get<std::string>(), iss->get<std::string>(),
                               iat->get<std::int64_t>()};
}

bool verifyProviderToken(std::string_view token, const VerificationKey& key) {
    const ErrorQueueCleaner cleaner;
    if (!key.impl) {
        return false;
    }
    const auto parts = splitToken(token);
    if (!parts) {
        return false;
    }
    const auto raw = base64UrlDecode(parts->signature);
    // The size has to be exact, as both halves are read at fixed offsets below: 64 bytes, which
    // are 86 characters in the token.
    if (!raw || raw->size() != kRawSignatureSize) {
        return false;
    }
    BignumPtr r(BN_bin2bn(raw->data(), kHalfSignatureSize, nullptr));
    BignumPtr s(BN_bin2bn(raw->data() + kHalfSignatureSize, kHalfSignatureSize, nullptr));
    std::unique_ptr<ECDSA_SIG, SigDeleter> signature(ECDSA_SIG_new());
    // ECDSA_SIG_set0() takes the numbers over only when it succeeds. Until then r and s still own
    // them, so a failure frees them once.
    if (!r || !s || !signature || ECDSA_SIG_set0(signature.get(), r.get(), s.get()) != 1) {
        return false;
    }
    // The signature owns r and s now.
    static_cast<void>(r.release());
    static_cast<void>(s.release());

    // A null pointer makes i2d_ECDSA_SIG() allocate the buffer itself, which then has to be freed
    // with OPENSSL_free().
    unsigned char* der = nullptr;
    const int derSize = i2d_ECDSA_SIG(signature.get(), &der);
    if (derSize <= 0) {
        return false;
    }
    std::unique_ptr<unsigned char, decltype([](unsigned char* p) { OPENSSL_free(p); })> derOwner(
        der);

    std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr,
                                         key.impl->key.get()) != 1) {
        return false;
    }
    // Only 1 means a match: 0 is a wrong signature and other values are errors. The check runs
    // over the token's own characters, not over re-encoded JSON, so another signer's member order
    // or spacing makes no difference.
    return EVP_DigestVerify(context.get(), der, static_cast<std::size_t>(derSize),
                            reinterpret_cast<const unsigned char*>(parts->signingInput.data()),
                            parts->signingInput.size()) == 1;
}

}  // namespace corvane::providerapi
