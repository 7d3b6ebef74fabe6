// One evaluation of the notifications screen after a state change, as the framework does it
// on every keystroke; and the same followed by the browser host's serialisation of the tree.
#include <benchmark/benchmark.h>

#include <string>

#include "FakeDevice.h"
#include "ManualDispatchQueue.h"
#include "RecordingApplication.h"
#include "RecordingURLSession.h"
#include "RenderedNodeJson.h"
#include "ScriptedNotificationCenter.h"
#include "platform/NSNotificationCenter.h"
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

// Both benches run this same body, so the difference between their times is the cost of toJson and
// dump.
void evaluateAfterTyping(benchmark::State& state, bool serialise) {
    testing::ManualDispatchQueue mainQueue;
    testing::ScriptedNotificationCenter center;
    testing::RecordingApplication application;
    testing::FakeDevice device;
    testing::FakePasteboard pasteboard;
    testing::RecordingURLSession session;
    NSNotificationCenter defaultCenter;
    // The scopes are declared after the objects they install, so they are undone before those
    // objects go. The manager and the scene come later still, and so live wholly within them.
    Installed<DispatchQueue>::Scope a(mainQueue);
    Installed<UNUserNotificationCenter>::Scope b(center);
    Installed<UIApplication>::Scope c(application);
    Installed<UIDevice>::Scope d(device);
    Installed<UIPasteboard>::Scope e(pasteboard);
    Installed<NSNotificationCenter>::Scope f(defaultCenter);
    Installed<URLSession>::Scope g(session);

    RefPtr<NotificationManager> manager = NotificationManager::create();
    manager->notificationStatus = "Authorized";
    manager->pushNotificationToken = std::string(64, 'c');
    StringsTable strings;
    CountingRenderer renderer;
    renderer.serialise = serialise;
    auto scene = ViewGraph::create([&] { return View(NotificationsView([&] { return manager; })); },
                                   strings, renderer);
    scene->show();
    // Work queued by the first showing is drained here, so that it does not fall into the first
    // timed pass.
    mainQueue.runUntilIdle();
    std::string fieldId;
    // The path takes the first child three times from the root and searches the rows there; it has
    // to follow a change in the screen's layout, or fieldId stays empty or the path breaks.
    for (const RenderedNode& row : scene->root()->children[0].children[0].children[0].children) {
        if (row.text == "Title") {
            fieldId = row.id;
        }
    }
    bool longer = false;
    for (auto _ : state) {
        // No two passes in a row set the same text: the first sets "Hello", the second "Hell", the
        // third "Hello" again.
        longer = !longer;
        scene->setText(fieldId, longer ? "Hello" : "Hell");
        mainQueue.runUntilIdle();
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
