#pragma once

#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace corvane {

// What went wrong, in words fit for a log line or an error answer.
struct Error {
    std::string message;
};

// Wraps an error so that it converts to any Expected with that error type:
// `return Unexpected{Error{"port in use"}};`
template <typename E>
struct Unexpected {
    E error;
};
template <typename E>
Unexpected(E) -> Unexpected<E>;

// A value or the reason there is none. The shared result type of everything that can fail in
// the network layer, in place of an optional with an out-parameter or an exception.
// (std::expected would do, but GCC 12's standard library has no <expected>.)
template <typename T, typename E = Error>
class [[nodiscard]] Expected {
  public:
    template <typename U = T, std::enable_if_t<std::is_constructible_v<T, U&&>, int> = 0>
    Expected(U&& value) : state_(std::in_place_index<0>, std::forward<U>(value)) {}
    template <typename F, std::enable_if_t<std::is_constructible_v<E, F&&>, int> = 0>
    Expected(Unexpected<F> failure) : state_(std::in_place_index<1>, std::move(failure.error)) {}

    bool has_value() const noexcept { return state_.index() == 0; }
    explicit operator bool() const noexcept { return has_value(); }

    T& value() & { return checked(*this); }
    const T& value() const& { return checked(*this); }
    T&& value() && { return std::move(checked(*this)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const E& error() const& {
        assert(!has_value());
        return std::get<1>(state_);
    }
    E&& error() && {
        assert(!has_value());
        return std::get<1>(std::move(state_));
    }

  private:
    template <typename Self>
    static auto& checked(Self& self) {
        assert(self.has_value());
        return std::get<0>(self.state_);
    }

    std::variant<T, E> state_;
};

// Success with nothing to return, or the reason for the failure.
template <typename E>
class [[nodiscard]] Expected<void, E> {
  public:
    Expected() = default;
    template <typename F, std::enable_if_t<std::is_constructible_v<E, F&&>, int> = 0>
    Expected(Unexpected<F> failure) : error_(std::move(failure.error)), failed_(true) {}

    bool has_value() const noexcept { return !failed_; }
    explicit operator bool() const noexcept { return has_value(); }
    const E& error() const& {
        assert(failed_);
        return error_;
    }

  private:
    E error_{};
    bool failed_ = false;
};

}  // namespace corvane
