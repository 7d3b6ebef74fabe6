/*
 * Takes the app through launch and termination, using one stored app factory. run() and start()
 * keep that factory, so launch() can build a fresh instance after terminate(). Launching goes from
 * app to delegate to scene, and terminating takes them down in reverse.
 */
#include "platform/ui/App.h"

#include <cassert>

#include "platform/UNUserNotificationCenter.h"

namespace corvane {

ApplicationLaunch::ApplicationLaunch(Environment environment)
    : environment_(std::move(environment)) {}

ApplicationLaunch::~ApplicationLaunch() {
    if (scene_) {
        scene_->remove();
    }
}

void ApplicationLaunch::adaptDelegate(MakeDelegate makeDelegate) {
    // The first factory stays: a relaunch that constructs the adaptor again changes nothing here.
    if (!makeDelegate_) {
        makeDelegate_ = std::move(makeDelegate);
    }
}

void ApplicationLaunch::start(const std::function<std::unique_ptr<App>()>& makeApp) {
    makeApp_ = makeApp;
    launch();
}

void ApplicationLaunch::launch() {
    assert(makeApp_ && "the app type comes with run() or start()");
    assert(!app_ && "one instance of the app runs at a time");
    // Constructing the app may construct a delegate adaptor, which calls adaptDelegate(), so
    // makeDelegate_ is tested only afterwards.
    app_ = makeApp_();
    UIApplication& application = UIApplication::sharedApplication();
    if (makeDelegate_) {
        delegate_ = makeDelegate_();
        application.setDelegate(delegate_.get());
        delegate_->applicationDidFinishLaunchingWithOptions(application,
                                                            environment_.launchOptions);
    }
    scene_ = ViewGraph::create(app_->body().content, environment_.strings, environment_.renderer);
    scene_->show();
}

void ApplicationLaunch::terminate() {
    if (!app_) {
        return;
    }
    // The scene first: its views read the delegate's objects while they are shown.
    scene_->remove();
    scene_.reset();
    if (delegate_) {
        // The application does not own its delegate, so its pointer is cleared before delegate_
        // frees the object.
        UIApplication::sharedApplication().setDelegate(nullptr);
        if (Installed<UNUserNotificationCenter>::isInstalled()) {
            UNUserNotificationCenter::currentNotificationCenter().setDelegate(nullptr);
        }
        delegate_.reset();
    }
    app_.reset();
}

int ApplicationLaunch::run(const std::function<std::unique_ptr<App>()>& makeApp) {
    makeApp_ = makeApp;
    // When false, makeApp_ is already stored for a launch() made during the main loop.
    if (environment_.launchAtStart) {
        launch();
    }
    if (environment_.runMainLoop) {
        environment_.runMainLoop();
    }
    return 0;
}

}  // namespace corvane
