#pragma once

#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "AsioMainQueue.h"
#include "HostOptions.h"
#include "PhoneSettings.h"
#include "expected/Expected.h"
#include "web/WebShellServer.h"

namespace corvane {

// Why the phone did not start: a flag or a file it names cannot be used, or the phone's page
// cannot be served.
struct PhoneHostError {
    enum class Cause { badConfiguration, startFailure };
    Cause cause;
    std::string message;  // Fit for a line of its own after "corvane: ".
};

// The simulated phone put together: the main queue on the main io_context, the web shell that
// serves the page, the phone and the platform's services installed for the app, the composer's
// sender to the provider API and the device channel to the push service. corvane's main and
// the tests that drive the whole host build the same one. Everything but requestStop() is for
// the main thread, the one that calls run().
class PhoneHost {
  public:
    // Checks the options' files, opens the phone's settings in the state folder and starts
    // serving the page; the device channel connects once the app registers.
    static Expected<std::unique_ptr<PhoneHost>, PhoneHostError> start(const HostOptions& options);

    ~PhoneHost();
    PhoneHost(const PhoneHost&) = delete;
    PhoneHost& operator=(const PhoneHost&) = delete;

    // Launches the app and runs the main loop until stop(); `loopStarting`, when given, is
    // called on the main thread once the app has launched, just before the loop runs. The
    // app's exit status.
    int run(const std::function<void()>& loopStarting = nullptr);
    // Closes the device channel and the web shell and ends the main loop.
    void stop();
    // stop() from any thread, through the main loop.
    void requestStop();
    // In place of run(), for a caller that steps the phone itself (a benchmark): the main
    // loop's work that is ready, without waiting for more. How many handlers ran.
    std::size_t runReady();

    boost::asio::io_context& mainContext() { return mainContext_; }
    // The port the page is served on, and the address that opens it (with its secret).
    std::uint16_t port() const { return shell_.port(); }
    const std::string& openAddress() const { return shell_.openAddress(); }

  private:
    // The phone and the platform's services, made once the page is served.
    struct Services;

    PhoneHost(const HostOptions& options, PhoneSettings settings);
    void connectDeviceChannel(const HostOptions& options);
    void handleShellEvents();

    PhoneSettings settings_;
    boost::asio::io_context mainContext_{1};
    AsioMainQueue mainQueue_{mainContext_};
    Installed<DispatchQueue>::Scope mainQueueInstalled_{mainQueue_};
    WebShellServer shell_;
    std::unique_ptr<Services> services_;
};

}  // namespace corvane
