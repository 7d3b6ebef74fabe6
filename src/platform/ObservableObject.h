#pragma once

#include <functional>

#include "platform/AnyCancellable.h"
#include "platform/SubscriberList.h"

namespace corvane {

// The platform's default change signal of an observable object: it carries no value.
class ObservableObjectPublisher {
  public:
    AnyCancellable sink(std::function<void()> receiveValue) {
        return subscribers_.add(std::move(receiveValue));
    }
    void send() const { subscribers_.send(); }

  private:
    SubscriberList<> subscribers_;
};

// An object whose changes can be observed: objectWillChange is sent before each change.
class ObservableObject {
  public:
    ObservableObjectPublisher& objectWillChange() { return objectWillChange_; }

  protected:
    ObservableObject() = default;
    ~ObservableObject() = default;

  private:
    ObservableObjectPublisher objectWillChange_;
};

}  // namespace corvane
