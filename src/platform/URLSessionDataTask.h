#pragma once

namespace corvane {

// One HTTP transfer of a URLSession. Nothing happens until resume(); the caller may drop the
// task at once after that, the transfer runs on and calls its completion handler regardless.
class URLSessionDataTask {
  public:
    virtual ~URLSessionDataTask() = default;

    // Starts the transfer without waiting for the network. Later calls do nothing.
    virtual void resume() = 0;
};

}  // namespace corvane
