/*
 * Registers test devices for their tokens, pushes to those tokens, and compares statuses, reasons,
 * ids, delivered messages and log text with what is expected. A device usually comes first,
 * because its token is part of the request path; a provider connection then sends calls singly,
 * all together or in a continuous run. Whether a test reuses a provider connection or opens a new
 * one matters, since pushd remembers the provider token for each connection. The two PushdProgram
 * tests do without the fixture and check how the process exits when given their own arguments.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fstream>
#include <future>
#include <limits>
#include <set>
#include <sstream>

#include "PushdFixture.h"

// The provider API against a real pushd process over HTTP/2 and TLS, with libcurl as the
// provider.

namespace corvane::pushd::testing {
namespace {

using ProviderApi = PushdFixture;

// Header lines of a well-formed alert push, minus those named in `drop`, plus `add`.
std::vector<std::string> pushHeaders(const std::string& providerToken,
                                     const std::vector<std::string>& drop = {},
                                     const std::vector<std::string>& add = {}) {
    std::vector<std::string> headers;
    for (const auto& header :
         {"authorization: bearer " + providerToken, std::string("apns-topic: ") + kTopic,
          std::string("apns-push-type: alert")}) {
        // The name is what stands before the first colon and is compared exactly, so entries in
        // drop are written in lower case and without the colon.
        const auto name = header.substr(0, header.find(':'));
        if (std::find(drop.begin(), drop.end(), name) == drop.end()) {
            headers.push_back(header);
        }
    }
    // Added lines are not checked against drop. Dropping "apns-topic" and adding another one
    // therefore replaces it, while adding without dropping sends the header twice, which the
    // "topic twice" row relies on.
    headers.insert(headers.end(), add.begin(), add.end());
    return headers;
}

// Every row but the right answer itself is prepared before anything is sent, then all refusals run
// together on one connection, which must survive them.
TEST_F(ProviderApi, RefusedRequestsGetTheirStatusAndReason) {
    // Only the token is kept. A push to it is still answered with 200 below, although the test
    // holds on to no device object.
    const auto deviceToken = connectDevice()->registerDevice("device-a");
    std::string resetToken;
    {
        auto device = connectDevice();
        resetToken = device->registerDevice("device-reset");
        device->send({{"type", "reset"}, {"topic", kTopic}});
        // Waiting for the reply makes sure that pushd has handled the reset before a push uses the
        // token. Without it the "reset token" row could arrive first and not get 410.
        ASSERT_TRUE(device->receive());
    }
    const std::string payload = R"({"aps":{"alert":"hi"}})";
    const std::string path = "/3/device/" + deviceToken;
    // Valid JSON with an aps object, so that only its size is at fault: 17 bytes before the
    // padding, 4096 of padding and 2 after it make 4115.
    const std::string tooLarge = R"({"aps":{},"pad":")" + std::string(4096, 'x') + R"("})";

    // Each row departs from a good push in one respect where it can. 64 times 'z' has the right
    // length but is not hex, and 64 times 'a' is well formed but was never issued; both get
    // BadDeviceToken. The GET and DELETE rows have an empty payload and still expect 405, so the
    // method is judged before the payload.
    const struct {
        std::string name;
        ProviderCall call;
        long status;
        std::string reason;
    } cases[] = {
        {"not hex",
         {"POST", "/3/device/" + std::string(64, 'z'), pushHeaders(token_), payload},
         400,
         "BadDeviceToken"},
        {"short", {"POST", "/3/device/abcd", pushHeaders(token_), payload}, 400, "BadDeviceToken"},
        {"never issued",
         {"POST", "/3/device/" + std::string(64, 'a'), pushHeaders(token_), payload},
         400,
         "BadDeviceToken"},
        {"no token in path",
         {"POST", "/3/device/", pushHeaders(token_), payload},
         400,
         "MissingDeviceToken"},
        {"bad topic",
         {"POST", path, pushHeaders(token_, {"apns-topic"}, {"apns-topic: dev corvane!"}), payload},
         400,
         "BadTopic"},
        {"voip topic without suffix",
         {"POST", path, pushHeaders(token_, {"apns-push-type"}, {"apns-push-type: voip"}), payload},
         400,
         "BadTopic"},
        {"missing topic",
         {"POST", path, pushHeaders(token_, {"apns-topic"}), payload},
         400,
         "MissingTopic"},
        {"other app's topic",
         {"POST", path, pushHeaders(token_, {"apns-topic"}, {"apns-topic: dev.other.App"}),
          payload},
         400,
         "DeviceTokenNotForTopic"},
        {"priority 7",
         {"POST", path, pushHeaders(token_, {}, {"apns-priority: 7"}), payload},
         400,
         "BadPriority"},
        {"background at 10",
         {"POST", path,
          pushHeaders(token_, {"apns-push-type"},
                      {"apns-push-type: background", "apns-priority: 10"}),
          payload},
         400,
         "BadPriority"},
        {"expiration text",
         {"POST", path, pushHeaders(token_, {}, {"apns-expiration: tomorrow"}), payload},
         400,
         "BadExpirationDate"},
        {"expiration negative",
         {"POST", path, pushHeaders(token_, {}, {"apns-expiration: -5"}), payload},
         400,
         "BadExpirationDate"},
        {"collapse id of 65 bytes",
         {"POST", path, pushHeaders(token_, {}, {"apns-collapse-id: " + std::string(65, 'c')}),
          payload},
         400,
         "BadCollapseId"},
        {"apns-id not a UUID",
         {"POST", path, pushHeaders(token_, {}, {"apns-id: 12345"}), payload},
         400,
         "BadMessageId"},
        {"apns-id in capitals",
         {"POST", path, pushHeaders(token_, {}, {"apns-id: 0F8C2A5E-4B1D-4C6E-9A7F-3E2D1C0B9A88"}),
          payload},
         400,
         "BadMessageId"},
        {"unknown push type",
         {"POST", path, pushHeaders(token_, {"apns-push-type"}, {"apns-push-type: banner"}),
          payload},
         400,
         "InvalidPushType"},
        {"empty payload", {"POST", path, pushHeaders(token_), ""}, 400, "PayloadEmpty"},
        {"payload not JSON", {"POST", path, pushHeaders(token_), "hello"}, 400, "BadPayload"},
        {"payload without aps",
         {"POST", path, pushHeaders(token_), R"({"alert":"hi"})"},
         400,
         "BadPayload"},
        {"topic twice",
         {"POST", path, pushHeaders(token_, {}, {std::string("apns-topic: ") + kTopic}), payload},
         400,
         "DuplicateHeaders"},
        {"no authorization",
         {"POST", path, pushHeaders(token_, {"authorization"}), payload},
         403,
         "MissingProviderToken"},
        {"wrong path",
         {"POST", "/3/devices/" + deviceToken, pushHeaders(token_), payload},
         404,
         "BadPath"},
        {"old version",
         {"POST", "/2/device/" + deviceToken, pushHeaders(token_), payload},
         404,
         "BadPath"},
        {"GET", {"GET", path, pushHeaders(token_), ""}, 405, "MethodNotAllowed"},
        {"DELETE", {"DELETE", path, pushHeaders(token_), ""}, 405, "MethodNotAllowed"},
        {"reset token",
         {"POST", "/3/device/" + resetToken, pushHeaders(token_), payload},
         410,
         "Unregistered"},
        {"payload over 4096 bytes",
         {"POST", path, pushHeaders(token_), tooLarge},
         413,
         "PayloadTooLarge"},
    };

    auto provider = connectProvider();
    // The first request opens the connection's token so that the rest run multiplexed.
    ASSERT_EQ(provider->call(alertPush(deviceToken, token_)).status, 200);
    // Filled in the order of the table, because answers are matched to rows by index below.
    std::vector<ProviderCall> calls;
    for (const auto& c : cases) {
        calls.push_back(c.call);
    }
    const auto answers = provider->callAll(calls);
    for (std::size_t index = 0; index < std::size(cases); ++index) {
        const auto& c = cases[index];
        const auto& answer = answers[index];
        EXPECT_EQ(answer.result, CURLE_OK) << c.name;
        EXPECT_EQ(answer.status, c.status) << c.name;
        EXPECT_EQ(answer.reason(), c.reason) << c.name << ": " << answer.body;
        // A refusal carries an apns-id too. The text form of a UUID is 32 hex digits and 4
        // hyphens, hence 36.
        EXPECT_EQ(answer.apnsId.size(), 36U) << c.name;
        // The comparison works both ways: the 410 answer must have a timestamp and the others must
        // not.
        EXPECT_EQ(answer.json().contains("timestamp"), c.status == 410) << c.name;
    }
    // A refused request ends only its own stream. If pushd had closed the connection over one, the
    // client would have needed a second.
    EXPECT_EQ(provider->connectionsOpened(), 1);
    // The counterpart of the "apns-id in capitals" row: the same UUID in lower case is accepted
    // and comes back unchanged.
    EXPECT_EQ(connectProvider()
                  ->call({"POST", path,
                          pushHeaders(token_, {},
                                      {"apns-id: 0f8c2a5e-4b1d-4c6e-9a7f-3e2d1c0b9a88",
                                       "apns-priority: 1"}),
                          payload})
                  .apnsId,
              "0f8c2a5e-4b1d-4c6e-9a7f-3e2d1c0b9a88");
}

// Each row on a connection of its own, since a connection remembers its token.
TEST_F(ProviderApi, ProviderTokensAreCheckedLikeTheRealService) {
    const auto deviceToken = connectDevice()->registerDevice("device-a");
    // One reading of the clock serves the whole table, so the ages of the tokens are exact
    // relative to each other.
    const auto now = unixNow();
    const auto tampered = [&] {
        auto token = providerToken(now);
        // The last character would be a poor choice. A 64-byte signature takes 86 base64url
        // characters, 516 bits for 512, so four bits of the last one carry nothing and changing it
        // might not change the signature. All six bits of the third from the end count.
        auto& last = token[token.size() - 3];
        // Picks a letter that differs from the present one whatever it is, so the token is sure to
        // change.
        last = last == 'A' ? 'B' : 'A';
        return token;
    }();
    const auto derSigned = [&] {
        // The same header and claims with OpenSSL's DER signature, as a careless signer sends.
        const auto token = providerToken(now);
        // Everything before the last dot, the encoded header and claims, is what a JWT signature
        // covers.
        const auto input = token.substr(0, token.rfind('.'));
        // The OpenSSL objects are held with their own free functions, so they are released on
        // leaving the lambda, the signing context before the key it uses.
        std::unique_ptr<BIO, decltype(&BIO_free)> file(
            BIO_new_file((test::testPkiDir() / "provider.p8").c_str(), "r"), &BIO_free);
        std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
            PEM_read_bio_PrivateKey(file.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                        &EVP_MD_CTX_free);
        std::vector<std::uint8_t> der(128);
        // EVP_DigestSign reads this as the room in the buffer and overwrites it with the length
        // used, so it has to start at the full 128.
        std::size_t size = der.size();
        EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get());
        EVP_DigestSign(context.get(), der.data(), &size,
                       reinterpret_cast<const unsigned char*>(input.data()), input.size());
        // The length of a DER signature varies, so the unused rest of the buffer is cut off;
        // encoded with it, the token would be wrong for another reason.
        der.resize(size);
        // The signature is mathematically right for this input, but a JWT needs the two numbers at
        // fixed width one after the other, not wrapped in DER. Only the format is at fault.
        return input + "." + providerapi::base64UrlEncode(der);
    }();
    // The team is the last parameter, so the key file and key id before it have to be written out.
    const auto otherTeam = providerToken(now, "provider.p8", "LOCALKEY01", "OTHERTEAM1");

    // Ages keep clear of the one-hour limit so that a slow run can't tip them over: 1800 seconds
    // is well inside 3600, and 3700 is past it. 9'300'000'000 seconds is 9.3e18 nanoseconds, more
    // than the 9.22e18 a signed 64-bit count can hold.
    const struct {
        std::string name;
        std::string authorization;
        long status;
        std::string reason;
    } cases[] = {
        {"valid", "bearer " + providerToken(now), 200, ""},
        {"issued 30 minutes ago", "bearer " + providerToken(now - 1800), 200, ""},
        {"issued over an hour ago", "bearer " + providerToken(now - 3700), 403,
         "ExpiredProviderToken"},
        {"unknown key id", "bearer " + providerToken(now, "provider.p8", "OTHERKEY01"), 403,
         "InvalidProviderToken"},
        {"signed by an untrusted key", "bearer " + providerToken(now, "other-provider.p8"), 403,
         "InvalidProviderToken"},
        {"wrong team", "bearer " + otherTeam, 403, "InvalidProviderToken"},
        {"tampered signature", "bearer " + tampered, 403, "InvalidProviderToken"},
        {"DER signature", "bearer " + derSigned, 403, "InvalidProviderToken"},
        {"not a JWT", "bearer not.a.jwt", 403, "InvalidProviderToken"},
        {"basic scheme", "Basic dXNlcjpwYXNz", 403, "InvalidProviderToken"},
        {"bearer without a token", "bearer", 403, "MissingProviderToken"},
        // Issue times outside the service's clock are refused, not converted.
        {"issued before 1970", "bearer " + providerToken(-1), 403, "InvalidProviderToken"},
        {"issued at the lowest 64-bit time",
         "bearer " + providerToken(std::numeric_limits<std::int64_t>::min()), 403,
         "InvalidProviderToken"},
        {"issued past the clock's end", "bearer " + providerToken(9'300'000'000), 403,
         "InvalidProviderToken"},
        {"issued at the highest 64-bit time",
         "bearer " + providerToken(std::numeric_limits<std::int64_t>::max()), 403,
         "InvalidProviderToken"},
    };
    for (const auto& c : cases) {
        auto call = alertPush(deviceToken, token_);
        // Relies on alertPush putting the authorization line first. If it moved, this would
        // overwrite some other header and leave the original token in the request.
        call.headers[0] = "authorization: " + c.authorization;
        const auto answer = connectProvider()->call(call);
        EXPECT_EQ(answer.status, c.status) << c.name;
        EXPECT_EQ(answer.reason(), c.reason) << c.name << ": " << answer.body;
    }
}

TEST_F(ProviderApi, NewTokenSoonAfterThePreviousOneOnAConnectionIsTooManyUpdates) {
    const auto deviceToken = connectDevice()->registerDevice("device-a");
    const auto now = unixNow();
    const auto first = providerToken(now);
    // Issued a second earlier, so it is a different token that is just as valid by itself; the
    // last check shows this by using it on a fresh connection.
    const auto second = providerToken(now - 1);
    ASSERT_NE(first, second);

    auto provider = connectProvider();
    EXPECT_EQ(provider->call(alertPush(deviceToken, first)).status, 200);
    // Sending the same token again does not count as an update.
    EXPECT_EQ(provider->call(alertPush(deviceToken, first)).status, 200);
    const auto update = provider->call(alertPush(deviceToken, second));
    EXPECT_EQ(update.status, 429);
    EXPECT_EQ(update.reason(), "TooManyProviderTokenUpdates");
    // The refused update changes nothing: the first token remains the connection's token, and the
    // connection stays open.
    EXPECT_EQ(provider->call(alertPush(deviceToken, first)).status, 200);
    EXPECT_EQ(provider->connectionsOpened(), 1);

    // Another connection starts afresh.
    EXPECT_EQ(connectProvider()->call(alertPush(deviceToken, second)).status, 200);
}

TEST_F(ProviderApi, ClientWithoutHttp2IsRefused) {
    const auto deviceToken = connectDevice()->registerDevice("device-a");
    const auto answer = ProviderClient::callOverHttp1(
        pushd_->providerPort(), test::testPkiDir() / "ca.pem", alertPush(deviceToken, token_));
    // The refusal comes before any HTTP answer, so curl reports an error and the status stays 0.
    EXPECT_NE(answer.result, CURLE_OK);
    EXPECT_EQ(answer.status, 0);
    // The log comes from another process and may arrive after the client has already failed, so
    // the test waits for the line instead of looking once.
    EXPECT_TRUE(pushd_->waitForOutput("refused a provider connection without HTTP/2"));
}

TEST_F(ProviderApi, FiveHundredPushesInFlightOnOneConnectionAreAllAnsweredAndDelivered) {
    // Kept in a variable because this connection has to stay open to receive the pushes.
    auto device = connectDevice();
    const auto deviceToken = device->registerDevice("device-a");
    auto provider = connectProvider();
    // The service allows 100 streams until it has seen a valid token.
    ASSERT_EQ(provider->call(alertPush(deviceToken, token_)).status, 200);
    // Takes the first push's message off the connection. Left there, it would be read as one of
    // the 500 below, with an id missing from answeredIds, and one real push would go uncounted.
    ASSERT_TRUE(device->receive());

    constexpr int kPushes = 500;
    // Each payload carries its own number, as in "index":7, so a delivered message can be told
    // from the others by content as well as by id.
    std::vector<ProviderCall> calls;
    for (int index = 0; index < kPushes; ++index) {
        calls.push_back(alertPush(
            deviceToken, token_, R"({"aps":{"alert":"n"},"index":)" + std::to_string(index) + "}"));
    }
    const auto answers = provider->callAll(calls);
    std::set<std::string> answeredIds;
    for (const auto& answer : answers) {
        EXPECT_EQ(answer.result, CURLE_OK);
        EXPECT_EQ(answer.status, 200) << answer.body;
        answeredIds.insert(answer.apnsId);
    }
    // A set drops duplicates, so 500 entries mean that each push got an id of its own.
    EXPECT_EQ(answeredIds.size(), static_cast<std::size_t>(kPushes));
    EXPECT_EQ(provider->connectionsOpened(), 1);

    std::set<std::string> deliveredIds;
    std::set<int> indexes;
    for (int index = 0; index < kPushes; ++index) {
        const auto message = device->receive();
        // Must stop the test on a missing message, since the lines below dereference it. The count
        // tells how many arrived before the gap.
        ASSERT_TRUE(message) << "after " << index << " pushes";
        deliveredIds.insert((*message)["apnsId"].get<std::string>());
        indexes.insert((*message)["payload"]["index"].get<int>());
    }
    // Sets leave the order of delivery open. With exactly 500 messages read, equal sets of 500 ids
    // mean that none was lost, repeated or delivered under another id.
    EXPECT_EQ(deliveredIds, answeredIds);
    EXPECT_EQ(indexes.size(), static_cast<std::size_t>(kPushes));
}

// A busy relay keeps its connection for thousands of pushes. libcurl resets each finished
// stream, which must not look like a rapid-reset attack to the service.
TEST_F(ProviderApi, ThousandsOfPushesKeepOneConnection) {
    const auto deviceToken = connectDevice()->registerDevice("device-a");
    auto provider = connectProvider();
    ASSERT_EQ(provider->call(alertPush(deviceToken, token_)).status, 200);

    constexpr int kPushes = 3000;
    int accepted = 0;
    const bool completed = provider->callContinuously(
        kPushes, 100, [&](int) { return alertPush(deviceToken, token_); },
        [&](int, const ProviderAnswer& answer) { accepted += answer.status == 200 ? 1 : 0; });
    // Checked apart from the count, so a run that breaks off can be told from one that finishes
    // with some pushes refused.
    EXPECT_TRUE(completed);
    EXPECT_EQ(accepted, kPushes);
    // The central check: if pushd closed the connection midway, libcurl could open another and
    // every push might still succeed, so the statuses alone would not show it.
    EXPECT_EQ(provider->connectionsOpened(), 1);
}

TEST_F(ProviderApi, LogHasOneLinePerPushWithoutSecretsOrPayload) {
    auto device = connectDevice();
    const auto deviceToken = device->registerDevice("device-a");
    auto call = alertPush(deviceToken, token_, R"({"aps":{"alert":"secret words"}})");
    // An id fixed by the test lets its log line be found among the others.
    call.headers.push_back("apns-id: 11111111-2222-4333-8444-555555555555");
    ASSERT_EQ(connectProvider()->call(call).status, 200);
    ASSERT_TRUE(pushd_->waitForOutput("apns-id=11111111-2222-4333-8444-555555555555 status=200"));

    // Counted once pushd has stopped: a second line for the push, however late, shows.
    const auto status = pushd_->stop(SIGTERM);
    // Has to be read before the reset below destroys the process object.
    const auto output = pushd_->output();
    pushd_.reset();
    EXPECT_EQ(status, 0) << output;
    std::istringstream lines(output);
    std::size_t pushLines = 0;
    for (std::string line; std::getline(lines, line);) {
        // Adds one for each line that contains the id, however often the id occurs within that
        // line.
        pushLines += line.find("apns-id=11111111-2222-4333-8444-555555555555") != std::string::npos;
    }
    EXPECT_EQ(pushLines, 1U) << output;
    // The log has the first eight characters of the device token, enough to recognise a device,
    // and the next check makes sure that the full token appears nowhere.
    EXPECT_NE(output.find("token=" + deviceToken.substr(0, 8)), std::string::npos);
    EXPECT_EQ(output.find(deviceToken), std::string::npos);
    // Searches for the part before the first dot, the JWT's header, so that a provider token which
    // was logged but cut short would be noticed too.
    EXPECT_EQ(output.find(token_.substr(0, token_.find('.'))), std::string::npos);
    EXPECT_EQ(output.find("secret words"), std::string::npos);
}

TEST_F(ProviderApi, StopClosesDeviceConnectionsAndExitsCleanly) {
    auto device = connectDevice();
    ASSERT_FALSE(device->registerDevice("device-a").empty());
    auto provider = connectProvider();
    // A push to a token that was never issued puts the provider connection to use without sending
    // the device a message, which would otherwise arrive ahead of the close frame.
    ASSERT_EQ(provider->call(alertPush(std::string(64, 'a'), token_)).status, 400);

    // The device answers pushd's close frame while pushd stops.
    auto closeCode = std::async(std::launch::async, [&] { return device->waitForClose(); });
    // This call waits for pushd to exit, which is why the device answers on another thread. Done
    // in sequence, the device would not reply until pushd had already gone.
    const auto status = pushd_->stop(SIGINT);
    pushd_.reset();
    EXPECT_EQ(status, 0);
    // Joins the other thread's result. The device was declared before the future, so it is still
    // alive while that thread uses it.
    EXPECT_EQ(closeCode.get(), 1001);  // going away
}

// As with `pushd 2>&1 | head -1`: once nobody reads its log, each log line fails to be
// written, and pushd goes on.
TEST_F(ProviderApi, KeepsServingWhenNobodyReadsItsLog) {
    pushd_->closeOutput();
    auto provider = connectProvider();
    // Each answer follows its log line: the first one is written to the closed pipe.
    EXPECT_EQ(provider->call(alertPush(std::string(64, 'a'), token_)).status, 400);
    // The second push shows that the failed write did not cost the open connection, and the third,
    // on a new connection, that pushd still accepts others.
    EXPECT_EQ(provider->call(alertPush(std::string(64, 'a'), token_)).status, 400);
    EXPECT_EQ(connectProvider()->call(alertPush(std::string(64, 'a'), token_)).status, 400);
    // A write to a pipe without a reader raises SIGPIPE, which ends a process by default, so still
    // running is a result of its own.
    EXPECT_TRUE(pushd_->running());
}

TEST(PushdProgram, HelpAndBadFlags) {
    {
        // Its own block ends the process object before the failing starts begin.
        test::PushdProcess help({"--help"});
        EXPECT_EQ(help.waitForExit(), 0);
    }
    // Each message is a part of the expected output, not all of it. Giving only --cert leads to a
    // complaint about --key. The provider.p8 row names a file that exists but holds a private key
    // where a public one is needed, and the error identifies it by its key id, K.
    const struct {
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {{"--frobnicate"}, "unknown argument '--frobnicate'"},
        {{"--cert", (test::testPkiDir() / "localhost.pem").string()}, "--key"},
        {{"--cert", (test::testPkiDir() / "missing.pem").string(), "--key",
          (test::testPkiDir() / "localhost.key").string(), "--trusted-key",
          "K:T:" + (test::testPkiDir() / "provider.pub.pem").string()},
         "missing.pem"},
        {{"--cert", (test::testPkiDir() / "localhost.pem").string(), "--key",
          (test::testPkiDir() / "localhost.key").string(), "--trusted-key",
          "K:T:" + (test::testPkiDir() / "provider.p8").string()},
         "trusted key K"},
        // Files that are not there: each named, with the system's reason.
        {{"--cert", "/nonexistent/localhost.pem", "--key",
          (test::testPkiDir() / "localhost.key").string(), "--trusted-key",
          "K:T:" + (test::testPkiDir() / "provider.pub.pem").string()},
         "/nonexistent/localhost.pem: No such file or directory"},
        {{"--cert", (test::testPkiDir() / "localhost.pem").string(), "--key",
          "/nonexistent/localhost.key", "--trusted-key",
          "K:T:" + (test::testPkiDir() / "provider.pub.pem").string()},
         "/nonexistent/localhost.key: No such file or directory"},
        {{"--cert", (test::testPkiDir() / "localhost.pem").string(), "--key",
          (test::testPkiDir() / "localhost.key").string(), "--trusted-key",
          "K:T:/nonexistent/provider.pub.pem"},
         "/nonexistent/provider.pub.pem"},
    };
    for (const auto& c : cases) {
        test::PushdProcess pushd(c.arguments);
        // Waiting for the exit first means that the output is looked at only once the process has
        // finished. Status 2 stands for bad arguments and for files they name that can't be used.
        EXPECT_EQ(pushd.waitForExit(), 2) << c.message;
        EXPECT_NE(pushd.output().find(c.message), std::string::npos) << pushd.output();
        // The C++ runtime prints these words when an exception is not caught, so their absence
        // shows that the error was reported by pushd itself.
        EXPECT_EQ(pushd.output().find("terminate called"), std::string::npos) << pushd.output();
    }
}

TEST(PushdProgram, UnreadableStateFileStopsTheStart) {
    // The stream on the next line is a temporary: it is flushed and closed at the end of its
    // statement, so the broken JSON is on disk before pushd starts.
    const auto stateDir = test::freshDirectory("corrupt");
    { std::ofstream(stateDir / "tokens.json") << "{ not json"; }
    test::PushdProcess pushd(test::PushdProcess::standardArguments(stateDir));
    // Status 1, not the 2 of HelpAndBadFlags: the arguments are fine, and it is the stored state
    // that stops the start.
    EXPECT_EQ(pushd.waitForExit(), 1);
    // The message has to name the file, so that whoever starts pushd knows which one to look at.
    EXPECT_NE(pushd.output().find("tokens.json"), std::string::npos) << pushd.output();
}

}  // namespace
}  // namespace corvane::pushd::testing
