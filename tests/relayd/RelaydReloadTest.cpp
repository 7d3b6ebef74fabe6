// relayd as the real program reloading its certificate on SIGHUP: new connections get the new
// one, open connections keep theirs, and a file that cannot be used changes nothing.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>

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

}  // namespace
}  // namespace corvane::relayd
