// Costs of the notification state's hot paths: turning a device token into text, and one
// trip through the main queue.
#include <benchmark/benchmark.h>

#include "ManualDispatchQueue.h"
#include "notifications/NotificationManager.h"

namespace corvane {
namespace {

void TokenToText(benchmark::State& state) {
    const Data token(static_cast<std::size_t>(state.range(0)), 0xa7);
    for (auto _ : state) {
        benchmark::DoNotOptimize(NotificationManager::tokenText(token));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(TokenToText)->Arg(32)->Arg(100);

void MainQueueRoundTrip(benchmark::State& state) {
    testing::ManualDispatchQueue queue;
    Installed<DispatchQueue>::Scope installed(queue);
    int counter = 0;
    for (auto _ : state) {
        DispatchQueue::main().async([&counter] { ++counter; });
        queue.runUntilIdle();
    }
    benchmark::DoNotOptimize(counter);
}
BENCHMARK(MainQueueRoundTrip);

}  // namespace
}  // namespace corvane
