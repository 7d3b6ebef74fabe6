/*
 * Carries one launch from building the app to showing its scene. The app is built first because
 * its construction may register a delegate factory through adaptDelegate(), which start() then
 * calls before it creates the view graph.
 */
#include "platform/ui/App.h"

#include <cassert>

namespace corvane {

ApplicationLaunch::ApplicationLaunch(Environment environment)
    : environment_(std::move(environment)) {}

ApplicationLaunch::~ApplicationLaunch() {
    if (scene_) {
        scene_->remove();
    }
}

void ApplicationLaunch::adaptDelegate(MakeDelegate makeDelegate) {
    // The first factory wins; later calls are ignored.
    if (!makeDelegate_) {
        makeDelegate_ = std::move(makeDelegate);
    }
}

void ApplicationLaunch::start(const std::function<std::unique_ptr<App>()>& makeApp) {
    assert(!app_ && "an application launches once");
    app_ = makeApp();
    UIApplication& application = UIApplication::sharedApplication();
    if (makeDelegate_) {
        delegate_ = makeDelegate_();
        // The application gets a bare pointer; delegate_ stays the owner.
        application.setDelegate(delegate_.get());
        delegate_->applicationDidFinishLaunchingWithOptions(application,
                                                            environment_.launchOptions);
    }
    scene_ = ViewGraph::create(app_->body().content, environment_.strings, environment_.renderer);
    scene_->show();
}

int ApplicationLaunch::run(const std::function<std::unique_ptr<App>()>& makeApp) {
    start(makeApp);
    // With an empty runMainLoop, run() returns 0 straight after start-up.
    if (environment_.runMainLoop) {
        environment_.runMainLoop();
    }
    return 0;
}

}  // namespace corvane
