#pragma once

#include <memory>
#include <string>

#include "LoopbackHttpsServer.h"
#include "TestPki.h"

namespace corvane::testing {

// A loopback HTTPS server that answers with `answering` and presents the test PKI's
// `certificate` ("localhost" signs for localhost and 127.0.0.1).
inline std::unique_ptr<LoopbackHttpsServer> serverAnswering(
    LoopbackHttpsServer::Answering answering, const std::string& certificate = "localhost") {
    return std::make_unique<LoopbackHttpsServer>(test::testPkiFile(certificate + ".pem"),
                                                 test::testPkiFile(certificate + ".key"),
                                                 std::move(answering));
}

}  // namespace corvane::testing
