#pragma once

#include <utility>

#include "platform/ObservableObject.h"

namespace corvane {

// A published property of an observable object. Every write first sends the owner's
// objectWillChange, then stores, even when the new value equals the current one; the initial
// value is stored without a signal.
template <typename Value>
class Published {
  public:
    Published(ObservableObject& owner, Value initialValue)
        : owner_(owner), value_(std::move(initialValue)) {}
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    const Value& get() const { return value_; }
    operator const Value&() const { return value_; }

    Published& operator=(Value newValue) {
        owner_.objectWillChange().send();
        value_ = std::move(newValue);
        return *this;
    }

  private:
    ObservableObject& owner_;
    Value value_;
};

}  // namespace corvane
