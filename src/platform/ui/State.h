#pragma once

#include <cassert>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/AnyCancellable.h"
#include "platform/RefCounted.h"

namespace corvane {

// One stored value of a shown screen. The storage tells it whom to tell about writes.
class StateSlot {
  public:
    virtual ~StateSlot() = default;
    void setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }

  protected:
    void changed() const {
        if (onChange_) {
            onChange_();
        }
    }

  private:
    std::function<void()> onChange_;
};

// The state of a shown screen. View values are rebuilt at every evaluation; their State and
// StateObject fields, created while this storage is attached, take its slots in order of
// creation, so a rebuilt value finds the same state and its initial values are ignored.
class StateStorage {
  public:
    explicit StateStorage(std::function<void()> onChange) : onChange_(std::move(onChange)) {}
    StateStorage(const StateStorage&) = delete;
    StateStorage& operator=(const StateStorage&) = delete;

    // Runs `build` with this storage attached to the current thread.
    template <typename Build>
    auto withAttached(Build&& build) {
        Attachment attachment(*this);
        return build();
    }

    // The next slot of the attached storage, made by `make` the first time; outside any
    // attached storage, a slot of its own that tells no one of changes.
    template <typename Slot, typename Make>
    static std::shared_ptr<Slot> nextSlot(Make&& make) {
        StateStorage* storage = attached_;
        if (storage == nullptr) {
            return make();
        }
        const std::size_t index = storage->nextIndex_++;
        if (index == storage->slots_.size()) {
            std::shared_ptr<Slot> slot = make();
            slot->setOnChange(storage->onChange_);
            storage->slots_.push_back(slot);
            return slot;
        }
        auto slot = std::dynamic_pointer_cast<Slot>(storage->slots_[index]);
        assert(slot && "a rebuilt view must create its state in the same order");
        return slot;
    }

  private:
    struct Attachment {
        explicit Attachment(StateStorage& storage) : previous(attached_) {
            storage.nextIndex_ = 0;
            attached_ = &storage;
        }
        ~Attachment() { attached_ = previous; }
        StateStorage* previous;
    };

    static inline thread_local StateStorage* attached_ = nullptr;
    std::function<void()> onChange_;
    std::vector<std::shared_ptr<StateSlot>> slots_;
    std::size_t nextIndex_ = 0;
};

// A two-way connection to a value stored elsewhere.
template <typename Value>
class Binding {
  public:
    Binding() = default;
    Binding(std::function<Value()> get, std::function<void(Value)> set)
        : get_(std::move(get)), set_(std::move(set)) {}

    Value get() const { return get_ ? get_() : Value{}; }
    void set(Value value) const {
        if (set_) {
            set_(std::move(value));
        }
    }
    explicit operator bool() const { return static_cast<bool>(set_); }

  private:
    std::function<Value()> get_;
    std::function<void(Value)> set_;
};

// A value owned by the shown screen; each write makes the screen evaluate again.
template <typename Value>
class State {
  public:
    explicit State(Value initialValue)
        : slot_(StateStorage::nextSlot<Slot>(
              [&] { return std::make_shared<Slot>(std::move(initialValue)); })) {}

    const Value& get() const { return slot_->value; }
    void set(Value value) const { slot_->write(std::move(value)); }
    Binding<Value> binding() const {
        return Binding<Value>([slot = slot_] { return slot->value; },
                              [slot = slot_](Value value) { slot->write(std::move(value)); });
    }

  private:
    struct Slot final : StateSlot {
        explicit Slot(Value initial) : value(std::move(initial)) {}
        void write(Value newValue) {
            value = std::move(newValue);
            changed();
        }
        Value value;
    };
    std::shared_ptr<Slot> slot_;
};

// An observable object owned by the shown screen. Its provider runs at most once for as long
// as the screen is shown (on first use); the screen evaluates again after each of the
// object's will-change signals.
template <typename Object>
class StateObject {
  public:
    using Provider = std::function<RefPtr<Object>()>;

    explicit StateObject(Provider provider)
        : slot_(StateStorage::nextSlot<Slot>(
              [&] { return std::make_shared<Slot>(std::move(provider)); })) {}

    Object& get() const { return *slot_->object(); }
    Object* operator->() const { return slot_->object().get(); }

  private:
    struct Slot final : StateSlot {
        explicit Slot(Provider makeObject) : provider(std::move(makeObject)) {}
        const RefPtr<Object>& object() {
            if (!instance) {
                instance = std::exchange(provider, nullptr)();
                willChange = instance->objectWillChange().sink([this] { changed(); });
            }
            return instance;
        }
        Provider provider;
        RefPtr<Object> instance;
        AnyCancellable willChange;
    };
    std::shared_ptr<Slot> slot_;
};

}  // namespace corvane
