#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "platform/Installed.h"
#include "platform/UIApplication.h"
#include "platform/ui/LocalizedStringKey.h"
#include "platform/ui/RenderedNode.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewGraph.h"

namespace corvane {

// A scene that shows its content in the app's window.
struct WindowGroup {
    std::function<View()> content;
};
using Scene = WindowGroup;

// The application protocol: an app type declares its scene.
class App {
  public:
    virtual ~App() = default;
    virtual Scene body() const = 0;
};

// The platform's side of the app's launches: it constructs the app, creates the app's delegate
// from the type its adaptor names, finishes launching, shows the scene, and runs the main loop.
// It keeps the delegate while that instance runs. An app removed from the phone ends
// (terminate) and a new install launches a new instance (launch) of the app type that run()
// was given, with a new delegate and a new scene. The host makes one with its renderer,
// strings table and main loop; a test makes one with a headless renderer and no loop.
class ApplicationLaunch {
  public:
    using MakeDelegate = std::function<std::unique_ptr<UIApplicationDelegate>()>;

    struct Environment {
        SceneRenderer& renderer;
        const StringsTable& strings;
        std::function<void()> runMainLoop;  // Returns when the process is to end.
        UIApplicationLaunchOptions launchOptions;
        // False when the app is not on the phone at start: run() keeps the app type and runs
        // the main loop, and the app first launches when launch() is called.
        bool launchAtStart = true;
    };

    explicit ApplicationLaunch(Environment environment);
    ~ApplicationLaunch();
    ApplicationLaunch(const ApplicationLaunch&) = delete;
    ApplicationLaunch& operator=(const ApplicationLaunch&) = delete;

    static ApplicationLaunch& current() { return Installed<ApplicationLaunch>::get(); }

    // Start-up, in the platform's order, then the main loop.
    int run(const std::function<std::unique_ptr<App>()>& makeApp);
    // Start-up only: what run() does before the main loop.
    void start(const std::function<std::unique_ptr<App>()>& makeApp);

    // A new instance of the app type given to run() or start(): the app, its delegate, its
    // launch and its scene, all new. One instance runs at a time.
    void launch();
    // Ends the running instance, if any: its scene goes from the screen, its delegate is no
    // longer the application's or the notification center's, and its state is gone.
    void terminate();
    bool running() const { return app_ != nullptr; }

    // Called by a delegate adaptor: the type of delegate to create at launch.
    void adaptDelegate(MakeDelegate makeDelegate);
    UIApplicationDelegate* delegate() const { return delegate_.get(); }
    ViewGraph* scene() const { return scene_.get(); }

  private:
    Environment environment_;
    Installed<ApplicationLaunch>::Scope installation_{*this};
    std::function<std::unique_ptr<App>()> makeApp_;
    MakeDelegate makeDelegate_;
    std::unique_ptr<App> app_;
    std::unique_ptr<UIApplicationDelegate> delegate_;
    std::shared_ptr<ViewGraph> scene_;
};

// Names the type of the app's delegate; the platform creates the one instance at launch.
// Every copy leads to that same instance.
template <typename Delegate>
class UIApplicationDelegateAdaptor {
  public:
    UIApplicationDelegateAdaptor() {
        ApplicationLaunch::current().adaptDelegate([] { return std::make_unique<Delegate>(); });
    }
    Delegate& wrappedValue() const {
        return dynamic_cast<Delegate&>(*ApplicationLaunch::current().delegate());
    }
};

// The application entry (App's main): the installed launch runs the app type.
template <typename AppType>
int appMain() {
    return ApplicationLaunch::current().run([] { return std::make_unique<AppType>(); });
}

}  // namespace corvane
