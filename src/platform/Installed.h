#pragma once

#include <cassert>

namespace corvane {

// The one implementation of a platform service, installed by the host at start-up or by a
// test before it runs the app. Callers fetch the service afresh for each use (through the
// service's own accessor, such as UIPasteboard::generalPasteboard()) and keep no reference.
template <typename Service>
class Installed {
  public:
    static Service& get() {
        assert(current_ != nullptr && "platform service used before a host installed it");
        return *current_;
    }
    static bool isInstalled() { return current_ != nullptr; }

    // Installs `service` for the life of this object and restores the previous one after.
    class Scope {
      public:
        explicit Scope(Service& service) : previous_(current_) { current_ = &service; }
        ~Scope() { current_ = previous_; }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

      private:
        Service* previous_;
    };

  private:
    static inline Service* current_ = nullptr;
};

}  // namespace corvane
