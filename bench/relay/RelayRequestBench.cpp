// The relay request's cost: building and encoding it alone, and a full request and answer
// through the libcurl client to an HTTPS server on loopback.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "LoopbackHttpsServer.h"
#include "host/curl/CurlURLSession.h"
#include "relay/RelayRequest.h"

namespace corvane {
namespace {

// The environment variable wins over the folder built in at compile time, so the same binary can
// run against another set of certificates.
std::filesystem::path pkiFile(const std::string& name) {
    const char* folder = std::getenv("CORVANE_TEST_PKI_DIR");
    return std::filesystem::path(folder != nullptr ? folder : CORVANE_DEFAULT_TEST_PKI_DIR) / name;
}

// Adds whole pieces until the length is reached, so the title may run over. A piece is 17 bytes in
// UTF-8: 16 gives one piece, and 4096 gives 241 pieces, or 4097 bytes. The quotes and the line
// break make the JSON encoder escape as well as copy.
RelayRequestTexts textsOfLength(std::size_t length) {
    std::string title;
    while (title.size() < length) {
        title += "Grüße \"quoted\"\n";
    }
    return {.title = title,
            .subtitle = "From the bench",
            .deviceToken = std::string(64, 'a'),
            .deviceModel = "iPhone",
            .systemVersion = "17.2"};
}

// Forming the URL, building the request and encoding its JSON body; no network.
void BM_BuildRelayRequest(benchmark::State& state) {
    // Made outside the loop, so that building the title is not timed.
    const RelayRequestTexts texts = textsOfLength(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        // The URL is formed anew in each pass because the request takes it by move.
        auto url = URL::withString("https://localhost:8443/push/send");
        URLRequest request = makeRelayRequest(std::move(*url), texts);
        benchmark::DoNotOptimize(request);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BuildRelayRequest)->Arg(16)->Arg(4096);

// Requests in turn (or `range(0)` at a time) through one client; connections are reused.
void BM_LoopbackRequestAndAnswer(benchmark::State& state) {
    const auto inFlight = static_cast<std::size_t>(state.range(0));
    testing::LoopbackHttpsServer server(pkiFile("localhost.pem"), pkiFile("localhost.key"),
                                        [](const testing::ReceivedRequest&) -> testing::Answer {
                                            // The body must not be empty, as the handler below
                                            // counts an empty one as a failure.
                                            return testing::CannedAnswer{
                                                .status = 200, .body = R"({"status":"queued"})"};
                                        });
    CurlURLSession session({.extraTrustAnchorFile = pkiFile("ca.pem")});
    const auto url = URL::withString(server.baseAddress() + std::string(relaySendPath));
    const URLRequest request = makeRelayRequest(*url, textsOfLength(16));
    std::size_t failures = 0;
    for (auto _ : state) {
        std::vector<std::future<bool>> answers;
        for (std::size_t index = 0; index < inFlight; ++index) {
            // A promise cannot be copied, so the handler holds it through a shared pointer, which
            // also keeps it alive after this loop body has ended.
            auto answered = std::make_shared<std::promise<bool>>();
            answers.push_back(answered->get_future());
            session
                .dataTask(request,
                          [answered](std::optional<Data> body, std::shared_ptr<const URLResponse>,
                                     std::optional<NSError> error) {
                              // Success here means no error and some body; the status is not
                              // looked at.
                              answered->set_value(!error && body && !body->empty());
                          })
                ->resume();
        }
        // Waiting for the whole batch keeps at most inFlight requests open: with 8, the ninth
        // starts only when all eight are answered.
        for (auto& answer : answers) {
            failures += answer.get() ? 0 : 1;
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(inFlight));
    // Shows whether connections were reused: the count should stay far below the number of
    // requests.
    state.counters["connections"] = static_cast<double>(server.acceptedConnections());
    state.counters["failures"] = static_cast<double>(failures);
}
// Real time is used because this thread mostly waits for answers, which its CPU time would leave
// out.
BENCHMARK(BM_LoopbackRequestAndAnswer)->Arg(1)->Arg(8)->UseRealTime();

}  // namespace
}  // namespace corvane
