#pragma once

#include <atomic>
#include <cstddef>
#include <utility>

namespace corvane {

// Reference counting as the platform does it: the count lives in the object's own control
// block, so an object can hand out strong and weak references to itself while it is still
// being constructed (std::shared_ptr cannot: shared_from_this fails inside a constructor).
//
// A new object starts with one strong reference, which adoptRef() hands to its creator.
// Counts are atomic because references travel between threads (a completion that runs on a
// platform thread carries one to the main queue). The object is destroyed when the last
// strong reference goes; its control block when the last weak one goes too.
template <typename T>
class RefPtr;
template <typename T>
class WeakPtr;

namespace detail {

struct RefCountBlock {
    std::atomic<long> strong{1};
    std::atomic<long> weak{1};  // All strong references together hold one weak one.

    bool tryAddStrong() {
        long count = strong.load(std::memory_order_relaxed);
        while (count > 0) {
            if (strong.compare_exchange_weak(count, count + 1, std::memory_order_acq_rel)) {
                return true;
            }
        }
        return false;
    }
    void addWeak() { weak.fetch_add(1, std::memory_order_relaxed); }
    void releaseWeak() {
        if (weak.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            delete this;
        }
    }
};

}  // namespace detail

template <typename T>
class RefCounted {
  public:
    RefCounted(const RefCounted&) = delete;
    RefCounted& operator=(const RefCounted&) = delete;

    void ref() const { block_->strong.fetch_add(1, std::memory_order_relaxed); }
    void deref() const {
        if (block_->strong.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            detail::RefCountBlock* block = block_;
            delete static_cast<const T*>(this);
            block->releaseWeak();
        }
    }
    WeakPtr<T> makeWeakPtr() const {
        return WeakPtr<T>(const_cast<T*>(static_cast<const T*>(this)), block_);
    }

  protected:
    RefCounted() : block_(new detail::RefCountBlock) {}
    ~RefCounted() = default;

  private:
    detail::RefCountBlock* block_;
};

template <typename T>
class RefPtr {
  public:
    RefPtr() = default;
    RefPtr(std::nullptr_t) {}
    // Takes a new strong reference, also from inside T's constructor.
    explicit RefPtr(T* object) : object_(object) {
        if (object_ != nullptr) {
            object_->ref();
        }
    }
    RefPtr(const RefPtr& other) : RefPtr(other.object_) {}
    RefPtr(RefPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    RefPtr& operator=(RefPtr other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~RefPtr() {
        if (object_ != nullptr) {
            object_->deref();
        }
    }

    T* get() const { return object_; }
    T* operator->() const { return object_; }
    T& operator*() const { return *object_; }
    explicit operator bool() const { return object_ != nullptr; }
    friend bool operator==(const RefPtr&, const RefPtr&) = default;

  private:
    template <typename U>
    friend RefPtr<U> adoptRef(U* object);
    template <typename U>
    friend class WeakPtr;
    struct Adopt {};
    RefPtr(T* object, Adopt) : object_(object) {}

    T* object_ = nullptr;
};

// Hands the reference that a new object starts with to its creator.
template <typename T>
RefPtr<T> adoptRef(T* object) {
    return RefPtr<T>(object, typename RefPtr<T>::Adopt{});
}

template <typename T>
class WeakPtr {
  public:
    WeakPtr() = default;
    WeakPtr(const WeakPtr& other) : object_(other.object_), block_(other.block_) {
        if (block_ != nullptr) {
            block_->addWeak();
        }
    }
    WeakPtr(WeakPtr&& other) noexcept
        : object_(std::exchange(other.object_, nullptr)),
          block_(std::exchange(other.block_, nullptr)) {}
    WeakPtr& operator=(WeakPtr other) noexcept {
        std::swap(object_, other.object_);
        std::swap(block_, other.block_);
        return *this;
    }
    ~WeakPtr() {
        if (block_ != nullptr) {
            block_->releaseWeak();
        }
    }

    // A strong reference while the object lives, none after.
    RefPtr<T> strong() const {
        if (block_ == nullptr || !block_->tryAddStrong()) {
            return nullptr;
        }
        return RefPtr<T>(object_, typename RefPtr<T>::Adopt{});
    }

  private:
    friend class RefCounted<T>;
    WeakPtr(T* object, detail::RefCountBlock* block) : object_(object), block_(block) {
        block_->addWeak();
    }

    T* object_ = nullptr;
    detail::RefCountBlock* block_ = nullptr;
};

}  // namespace corvane
