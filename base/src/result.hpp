#pragma once
// The one result type of the tree: a value or an error, with the interface of
// C++23 std::expected so that it can become that type once every compiler in
// the build ships it (the fuzz preset's clang with GCC 12's library does not).
#include <type_traits>
#include <utility>
#include <variant>

namespace base {

// An error on its way into a Result, as std::unexpected.
template <class E>
class Unexpected {
 public:
  template <class G = E>
    requires std::is_constructible_v<E, G&&>
  constexpr explicit Unexpected(G&& error) : error_(std::forward<G>(error)) {}

  constexpr E& error() & noexcept { return error_; }
  constexpr const E& error() const& noexcept { return error_; }
  constexpr E&& error() && noexcept { return std::move(error_); }

 private:
  E error_;
};

template <class E>
Unexpected(E) -> Unexpected<E>;

// The error side of a Result: `return unexpected(error);`.
template <class E>
constexpr Unexpected<std::decay_t<E>> unexpected(E&& error) {
  return Unexpected<std::decay_t<E>>(std::forward<E>(error));
}

// A value or an error. Reading the side that is not there is a programming
// error and ends the program (std::bad_variant_access, never caught).
template <class T, class E>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  constexpr Result()
    requires std::is_default_constructible_v<T>
      : v_(std::in_place_index<0>) {}
  template <class U = T>
    requires(std::is_constructible_v<T, U &&> && !std::is_same_v<std::remove_cvref_t<U>, Result> &&
             !std::is_same_v<std::remove_cvref_t<U>, std::in_place_t>)
  constexpr Result(U&& value) : v_(std::in_place_index<0>, std::forward<U>(value)) {}
  template <class G>
    requires std::is_constructible_v<E, const G&>
  constexpr Result(const Unexpected<G>& e) : v_(std::in_place_index<1>, e.error()) {}
  template <class G>
    requires std::is_constructible_v<E, G&&>
  constexpr Result(Unexpected<G>&& e) : v_(std::in_place_index<1>, std::move(e).error()) {}

  constexpr bool has_value() const noexcept { return v_.index() == 0; }
  constexpr explicit operator bool() const noexcept { return has_value(); }

  constexpr T& value() & { return std::get<0>(v_); }
  constexpr const T& value() const& { return std::get<0>(v_); }
  constexpr T&& value() && { return std::get<0>(std::move(v_)); }
  constexpr E& error() & { return std::get<1>(v_); }
  constexpr const E& error() const& { return std::get<1>(v_); }
  constexpr E&& error() && { return std::get<1>(std::move(v_)); }

  constexpr T& operator*() & { return value(); }
  constexpr const T& operator*() const& { return value(); }
  constexpr T&& operator*() && { return std::move(*this).value(); }
  constexpr T* operator->() { return &value(); }
  constexpr const T* operator->() const { return &value(); }

  template <class U>
  constexpr T value_or(U&& fallback) const& {
    return has_value() ? value() : static_cast<T>(std::forward<U>(fallback));
  }
  template <class U>
  constexpr T value_or(U&& fallback) && {
    return has_value() ? std::move(*this).value() : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  std::variant<T, E> v_;
};

// A result without a value: `return {};` is success.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  constexpr Result() noexcept : v_(std::in_place_index<0>) {}
  template <class G>
    requires std::is_constructible_v<E, const G&>
  constexpr Result(const Unexpected<G>& e) : v_(std::in_place_index<1>, e.error()) {}
  template <class G>
    requires std::is_constructible_v<E, G&&>
  constexpr Result(Unexpected<G>&& e) : v_(std::in_place_index<1>, std::move(e).error()) {}

  constexpr bool has_value() const noexcept { return v_.index() == 0; }
  constexpr explicit operator bool() const noexcept { return has_value(); }

  constexpr void value() const { (void)std::get<0>(v_); }
  constexpr void operator*() const noexcept {}
  constexpr E& error() & { return std::get<1>(v_); }
  constexpr const E& error() const& { return std::get<1>(v_); }
  constexpr E&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<std::monostate, E> v_;
};

}  // namespace base
