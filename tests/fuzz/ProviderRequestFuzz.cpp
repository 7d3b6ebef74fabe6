// The provider API's request handling, provider token included, as any client may call it.
//
// An input is a request written as text:
//   METHOD\nPATH\nname: value\n...\n\nBODY
// "$TOKEN" in a header value stands for a valid provider token and "$DEVICE" in the path for
// an issued device token, so that the fuzzer reaches the checks behind authentication.
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "providerapi/ProviderToken.h"
#include "pushd/DeviceRegistry.h"
#include "pushd/ProviderRequestHandler.h"
#include "pushd/TrustedKeys.h"

namespace {

using namespace corvane;

// The trusted key and the provider token are both made with this key id and team id, so the token
// names the key it is checked against.
constexpr std::string_view kKeyId = "FUZZKEY001";
constexpr std::string_view kTeamId = "FUZZTEAM01";
constexpr std::string_view kTopic = "dev.corvane.Corvane";

// Built once by LLVMFuzzerInitialize and shared by all inputs, with no reset in between. The
// tokens fit only this state: one is signed with the private half of the key in keys, the other is
// issued by devices.
struct World {
    pushd::TrustedKeys keys;
    std::optional<pushd::DeviceRegistry> devices;
    std::string providerToken;
    std::string deviceToken;
};

// Null until LLVMFuzzerInitialize has run, which libFuzzer calls before the first input;
// readRequest and LLVMFuzzerTestOneInput dereference it unchecked.
World* world = nullptr;

// Ends the process with status 1 when the setup fails; a broken rule in the handler traps instead.
[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "provider_request_fuzz: %s\n", what.c_str());
    std::exit(1);
}

// A fresh P-256 key pair in a scratch folder: the private half for signing, the public half
// as the trusted key.
void writeKeyPair(const std::filesystem::path& privateFile,
                  const std::filesystem::path& publicFile) {
    // EVP_EC_gen's macro casts away const, which the warnings refuse.
    char curve[] = "P-256";
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve), EVP_PKEY_free);
    if (!key) {
        fail("cannot make a P-256 key");
    }
    // Returning closes both files, which flushes them; the caller reads them back right after.
    std::unique_ptr<std::FILE, decltype(&std::fclose)> privateOut(
        std::fopen(privateFile.c_str(), "w"), std::fclose);
    std::unique_ptr<std::FILE, decltype(&std::fclose)> publicOut(
        std::fopen(publicFile.c_str(), "w"), std::fclose);
    // With no cipher and no passphrase the private key is written unencrypted, so it can be loaded
    // without a password.
    if (!privateOut || !publicOut ||
        PEM_write_PrivateKey(privateOut.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) !=
            1 ||
        PEM_write_PUBKEY(publicOut.get(), key.get()) != 1) {
        fail("cannot write the key pair");
    }
}

// The search goes on behind the inserted text, so a replacement that contains the pattern is not
// replaced again: "a" to "aa" turns "aba" into "aabaa" and stops. The pattern must not be empty,
// or the loop would never end.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// Cuts the first line off the text and returns it without its line break. "GET\n/x" gives "GET"
// and leaves "/x"; the next call gives "/x" and leaves nothing.
std::string_view nextLine(std::string_view& rest) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    return line;
}

// Turns any bytes into a request and rejects none: parts that the input lacks stay empty.
pushd::ProviderRequest readRequest(std::string_view text) {
    pushd::ProviderRequest request;
    request.method = nextLine(text);
    request.path = nextLine(text);
    replaceAll(request.path, "$DEVICE", world->deviceToken);
    // The blank line is consumed before the loop ends, so what is left in text is the body.
    // Without a blank line the headers use up the input and the body is empty.
    while (!text.empty()) {
        const std::string_view line = nextLine(text);
        if (line.empty()) {
            break;
        }
        // Only the first ": " splits, so "a: b: c" has the value "b: c". A line without one
        // becomes a header name with an empty value, since substr up to npos takes the whole line.
        const std::size_t colon = line.find(": ");
        std::string value(colon == std::string_view::npos ? std::string_view{}
                                                          : line.substr(colon + 2));
        replaceAll(value, "$TOKEN", world->providerToken);
        request.headers.emplace_back(line.substr(0, colon), std::move(value));
    }
    request.body = text;
    request.bodySize = text.size();
    return request;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    // mkdtemp overwrites the six X in place, so pattern must be a writable string and afterwards
    // holds the folder's real name.
    std::string pattern = (std::filesystem::temp_directory_path() / "provider-fuzz-XXXXXX");
    if (mkdtemp(pattern.data()) == nullptr) {
        fail("cannot make a scratch folder");
    }
    const std::filesystem::path folder = pattern;
    writeKeyPair(folder / "provider.p8", folder / "provider.pub.pem");

    world = new World;
    const auto signingKey = providerapi::SigningKey::fromPkcs8File(folder / "provider.p8");
    if (!signingKey) {
        fail("cannot load the key pair: " + signingKey.error().message);
    }
    if (auto added =
            world->keys.add(std::string(kKeyId), std::string(kTeamId), folder / "provider.pub.pem");
        !added) {
        fail("cannot load the key pair: " + added.error().message);
    }
    // Comes after both halves of the key pair have been loaded from the folder.
    std::filesystem::remove_all(folder);
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(pushd::Clock::now().time_since_epoch());
    world->providerToken =
        providerapi::makeProviderToken(*signingKey, kKeyId, kTeamId, now.count());

    auto devices = pushd::DeviceRegistry::open(std::nullopt);
    if (!devices) {
        fail("cannot open the device registry: " + devices.error().message);
    }
    // The device is registered after the move, in the registry that the inputs will use.
    world->devices.emplace(std::move(*devices));
    world->deviceToken =
        world->devices->registerDevice("fuzz-device", std::string(kTopic)).deviceToken;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const pushd::ProviderRequest request = readRequest({reinterpret_cast<const char*>(data), size});
    // Empty for each input, so a request is handled without a token remembered from an earlier
    // one.
    const std::optional<pushd::ConnectionToken> noTokenYet;
    const pushd::ProviderRequestContext context{world->keys,
                                                *world->devices,
                                                noTokenYet,
                                                pushd::Clock::now(),
                                                "00000000-0000-0000-0000-000000000000",
                                                pushd::Environment::development};
    const pushd::ProviderOutcome outcome = pushd::handleProviderRequest(request, context);
    // A push is accepted only from an authenticated request, and every answer has an id.
    if ((outcome.notification && !outcome.authenticated) || outcome.response.apnsId.empty()) {
        // The trap kills the process, which libFuzzer reports as a crash along with the input that
        // caused it.
        __builtin_trap();
    }
    return 0;
}
