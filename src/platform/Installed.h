#pragma once

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <typeinfo>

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

    // Installs `service` for the life of this object and removes it after. A process has one
    // implementation of each service: installing a second while one is installed is a
    // programming error, which stops the process at once, in every build.
    class Scope {
      public:
        explicit Scope(Service& service) {
            if (current_ != nullptr) {
                std::fprintf(stderr,
                             "corvane: the platform service %s is installed twice; a test "
                             "that stands in for one uses Installed<>::Replacement\n",
                             typeid(Service).name());
                std::abort();
            }
            current_ = &service;
        }
        ~Scope() { current_ = nullptr; }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
    };

    // For tests: stands `service` in for the installed one (if any) for the life of this object
    // and restores that one after.
    class Replacement {
      public:
        explicit Replacement(Service& service) : previous_(current_) { current_ = &service; }
        ~Replacement() { current_ = previous_; }
        Replacement(const Replacement&) = delete;
        Replacement& operator=(const Replacement&) = delete;

      private:
        Service* previous_;
    };

  private:
    static inline Service* current_ = nullptr;
};

}  // namespace corvane
