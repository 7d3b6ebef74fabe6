// One evaluation of the notifications screen after a state change, as the framework does it
// on every keystroke; and the same followed by the browser host's serialisation of the tree.
// The platform is the phone's own (PhoneHost), stepped by hand; its page is served on a free
// port and its state kept in a fresh folder.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "HostOptions.h"
#include "PhoneHost.h"
#include "RenderedNodeJson.h"
#include "platform/ui/ViewGraph.h"
#include "screen/NotificationsView.h"

namespace corvane {
namespace {

// With serialise off this drops the tree, so the time measured is that of evaluation alone. With
// it on, the tree becomes JSON text whose length is added to bytes across frames.
struct CountingRenderer final : SceneRenderer {
    bool serialise = false;
    std::size_t bytes = 0;
    void render(const RenderedNode& root) override {
        if (serialise) {
            bytes += toJson(root).dump().size();
        }
    }
};

// A folder of its own under the system's temporary folder, removed at the end.
struct StateFolder {
    std::filesystem::path path;
    StateFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "corvane-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) {
            path = pattern;
        }
    }
    ~StateFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

void evaluateAfterTyping(benchmark::State& state, bool serialise) {
    const StateFolder folder;
    HostOptions options;
    options.port = 0;
    options.stateDir = folder.path.string();
    auto started = PhoneHost::start(options);
    if (folder.path.empty() || !started) {
        state.SkipWithError(started ? "no state folder" : started.error().message.c_str());
        return;
    }
    PhoneHost& host = **started;

    RefPtr<NotificationManager> manager = NotificationManager::create();
    manager->notificationStatus = "Authorized";
    manager->pushNotificationToken = std::string(64, 'c');
    StringsTable strings;
    CountingRenderer renderer;
    renderer.serialise = serialise;
    auto scene = ViewGraph::create([&] { return View(NotificationsView([&] { return manager; })); },
                                   strings, renderer);
    scene->show();
    host.runReady();
    std::string fieldId;
    for (const RenderedNode& row : scene->root()->children[0].children[0].children[0].children) {
        if (row.text == "Title") {
            fieldId = row.id;
        }
    }
    bool longer = false;
    for (auto _ : state) {
        longer = !longer;
        scene->setText(fieldId, longer ? "Hello" : "Hell");
        host.runReady();
    }
    state.counters["bytes/frame"] =
        serialise ? static_cast<double>(renderer.bytes) / static_cast<double>(state.iterations())
                  : 0;
}

void ScreenEvaluation(benchmark::State& state) {
    evaluateAfterTyping(state, false);
}
void ScreenEvaluationAndSerialisation(benchmark::State& state) {
    evaluateAfterTyping(state, true);
}
BENCHMARK(ScreenEvaluation);
BENCHMARK(ScreenEvaluationAndSerialisation);

}  // namespace
}  // namespace corvane
