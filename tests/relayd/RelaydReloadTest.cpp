// relayd as the real program reloading its certificate on SIGHUP: new connections get the new
// one, open connections keep theirs, a file that cannot be used changes nothing, and the next
// SIGHUP reloads again.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>

#include "AppClient.h"
#include "ChildProcess.h"
#include "ClosedPort.h"
#include "PushdProcess.h"
#include "TestPki.h"

namespace corvane::relayd {
namespace {

using namespace std::chrono_literals;
using test::AppClient;
using test::ChildProcess;
using test::sendBody;

using test::kProcessWait;

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// Sends SIGHUP and waits until the log holds one more `line` than before.
bool reload(ChildProcess& relayd, const std::string& line) {
    const auto before = occurrences(relayd.standardError(), line);
    relayd.signal(SIGHUP);
    return relayd.waitForError(
        [&](const std::string& log) { return occurrences(log, line) > before; }, kProcessWait);
}

// Copies `from` over `to`, as an operator installs a renewed certificate.
void install(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

TEST(RelaydReload, NewConnectionsGetTheNewCertificateOpenOnesKeepTheirs) {
    const auto pki = test::testPkiDir();
    const auto dir = test::freshDirectory("relayd-reload");
    const auto certificate = dir / "server.pem";
    const auto key = dir / "server.key";
    install(pki / "localhost.pem", certificate);
    install(pki / "localhost.key", key);
    const test::ClosedPort pushService;
    ChildProcess relayd(
        test::relaydExecutable(),
        {"--listen", "127.0.0.1:0", "--admin-listen", "127.0.0.1:0", "--cert", certificate.string(),
         "--key", key.string(), "--key-file", (pki / "provider.p8").string(), "--key-id",
         "LOCALKEY01", "--team-id", "CORVANETM1", "--push-service",
         "https://127.0.0.1:" + std::to_string(pushService.port())});
    const auto listening = relayd.waitForErrorLine("relayd: listening on ", kProcessWait);
    ASSERT_TRUE(listening) << relayd.standardError();
    const auto url = "https://127.0.0.1:" + listening->substr(listening->rfind(':') + 1);
    const auto send = [&](AppClient& client) {
        return client.post(url + "/push/send", sendBody("title", "", "No Token"));
    };

    // Each certificate verifies against its own CA only, so the CA a client trusts tells which
    // certificate the server presented.
    AppClient keptOpen(pki / "ca.pem");
    ASSERT_EQ(send(keptOpen).status, 400);
    EXPECT_NE(AppClient(pki / "other-ca.pem").post(url + "/push/send", "{}").result, CURLE_OK);

    ASSERT_TRUE(reload(relayd, "relayd: reload: TLS certificate unchanged"))
        << relayd.standardError();
    install(pki / "other-localhost.pem", certificate);
    install(pki / "other-localhost.key", key);
    ASSERT_TRUE(reload(relayd, "relayd: reload: TLS certificate reloaded"))
        << relayd.standardError();
    EXPECT_NE(relayd.standardError().find("relayd: reload: provider signing key unchanged"),
              std::string::npos)
        << relayd.standardError();

    const auto onOpenConnection = send(keptOpen);
    EXPECT_EQ(onOpenConnection.status, 400);
    EXPECT_EQ(onOpenConnection.newConnections, 0);
    AppClient trustingTheNewCa(pki / "other-ca.pem");
    EXPECT_EQ(send(trustingTheNewCa).status, 400);
    EXPECT_NE(AppClient(pki / "ca.pem").post(url + "/push/send", "{}").result, CURLE_OK);

    // A certificate file that is not one, and then a key that does not belong to the
    // certificate: each is named with its flag and file, and the certificate in use stays.
    struct Broken {
        std::filesystem::path certificate;
        std::filesystem::path key;
        std::string logged;
    };
    const auto garbage = dir / "garbage.pem";
    std::ofstream(garbage) << "relayd-garbage-line\n";
    for (const auto& broken :
         {Broken{garbage, pki / "other-localhost.key",
                 "relayd: reload: --cert: cannot use " + certificate.string() + ": "},
          Broken{pki / "localhost.pem", pki / "other-localhost.key",
                 "relayd: reload: --key: cannot use " + key.string() + ": "}}) {
        SCOPED_TRACE(broken.logged);
        install(broken.certificate, certificate);
        install(broken.key, key);
        ASSERT_TRUE(reload(relayd, broken.logged)) << relayd.standardError();
        EXPECT_EQ(send(keptOpen).newConnections, 0);
        AppClient newClient(pki / "other-ca.pem");
        EXPECT_EQ(send(newClient).status, 400);
    }
    const auto log = relayd.standardError();
    for (const auto* secret : {"relayd-garbage-line", "BEGIN"}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in\n" << log;
    }

    relayd.signal(SIGTERM);
    EXPECT_EQ(relayd.waitForExit(kProcessWait), 0) << relayd.standardError();
}

// A credential file that is not a regular file of sane size is refused before it is read: a
// FIFO would hold the reload (and with it every signal) until something wrote to it, a folder
// cannot be read at all, and a huge file would be read whole. The log names the flag, the file
// and why; the credentials in use stay, and the next SIGHUP with good files reloads.
TEST(RelaydReload, AFileThatIsNotASmallRegularOneIsRefusedAndTheNextReloadWorks) {
    const auto pki = test::testPkiDir();
    const auto dir = test::freshDirectory("relayd-reload-unusable");
    const auto certificate = dir / "server.pem";
    const auto key = dir / "server.key";
    const auto signingKey = dir / "provider.p8";
    install(pki / "localhost.pem", certificate);
    install(pki / "localhost.key", key);
    install(pki / "provider.p8", signingKey);
    const test::ClosedPort pushService;
    ChildProcess relayd(
        test::relaydExecutable(),
        {"--listen", "127.0.0.1:0", "--admin-listen", "off", "--cert", certificate.string(),
         "--key", key.string(), "--key-file", signingKey.string(), "--key-id", "LOCALKEY01",
         "--team-id", "CORVANETM1", "--push-service",
         "https://127.0.0.1:" + std::to_string(pushService.port())});
    const auto listening = relayd.waitForErrorLine("relayd: listening on ", kProcessWait);
    ASSERT_TRUE(listening) << relayd.standardError();
    const auto url = "https://127.0.0.1:" + listening->substr(listening->rfind(':') + 1);
    // The status of a send on a new connection that trusts `ca` only: 400 when relayd presents
    // the certificate of that CA.
    const auto statusTrusting = [&](const std::filesystem::path& ca) {
        return AppClient(ca).post(url + "/push/send", sendBody("title", "", "No Token")).status;
    };

    const auto makeFolder = [](const std::filesystem::path& at) {
        std::filesystem::create_directory(at);
    };
    const auto makeFifo = [](const std::filesystem::path& at) {
        ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0) << at;
    };
    const auto makeHuge = [](const std::filesystem::path& at) {
        std::ofstream(at) << "-----BEGIN CERTIFICATE-----\n";
        std::filesystem::resize_file(at, 2 * 1024 * 1024);  // sparse: costs no disk
    };
    struct Unusable {
        std::filesystem::path file;
        std::function<void(const std::filesystem::path&)> make;
        std::string logged;
    };
    const std::string stays = "; the TLS certificate in use stays";
    const std::vector<Unusable> cases{
        {certificate, makeFolder,
         "relayd: reload: --cert: cannot use " + certificate.string() +
             ": not a regular file (a directory)" + stays},
        {certificate, makeFifo,
         "relayd: reload: --cert: cannot use " + certificate.string() +
             ": not a regular file (a FIFO)" + stays},
        {key, makeFifo,
         "relayd: reload: --key: cannot use " + key.string() + ": not a regular file (a FIFO)" +
             stays},
        {certificate, makeHuge,
         "relayd: reload: --cert: cannot use " + certificate.string() + ": larger than 1 MiB" +
             stays},
        {signingKey, makeFolder,
         "relayd: reload: --key-file: cannot use " + signingKey.string() +
             ": not a regular file (a directory); the provider signing key in use stays"},
    };
    // Each round swaps the certificate the good files hold, so that a reload shows.
    bool presentingOther = false;
    for (const auto& unusable : cases) {
        SCOPED_TRACE(unusable.logged);
        const auto inUse = presentingOther ? pki / "other-ca.pem" : pki / "ca.pem";
        std::filesystem::remove(unusable.file);
        unusable.make(unusable.file);
        ASSERT_TRUE(reload(relayd, unusable.logged)) << relayd.standardError();
        EXPECT_EQ(statusTrusting(inUse), 400);

        std::filesystem::remove_all(unusable.file);
        presentingOther = !presentingOther;
        const std::string prefix = presentingOther ? "other-" : "";
        install(pki / (prefix + "localhost.pem"), certificate);
        install(pki / (prefix + "localhost.key"), key);
        install(pki / "provider.p8", signingKey);
        ASSERT_TRUE(reload(relayd, "relayd: reload: TLS certificate reloaded"))
            << relayd.standardError();
        EXPECT_EQ(statusTrusting(presentingOther ? pki / "other-ca.pem" : pki / "ca.pem"), 400);
    }
    EXPECT_EQ(relayd.standardError().find("BEGIN"), std::string::npos) << relayd.standardError();

    relayd.signal(SIGTERM);
    EXPECT_EQ(relayd.waitForExit(kProcessWait), 0) << relayd.standardError();
}

}  // namespace
}  // namespace corvane::relayd
