#pragma once
// The one owner of operating-system resources. What a resource is, which value
// holds nothing and how it is released come from a traits type:
//
//   struct Traits {
//     using type = ...;                      // the raw value
//     static type invalid() noexcept;        // the value that holds nothing
//     static void close(type) noexcept;      // releases a value that holds something
//     static bool is_valid(type) noexcept;   // optional; default: != invalid()
//   };
//
// Traits are the only place a close or free call is written.
#include <type_traits>
#include <utility>

namespace base {

template <class Traits>
class [[nodiscard]] UniqueAny {
 public:
  using type = typename Traits::type;

  constexpr UniqueAny() noexcept : value_(Traits::invalid()) {}
  constexpr explicit UniqueAny(type value) noexcept : value_(value) {}
  UniqueAny(UniqueAny&& other) noexcept : value_(other.release()) {}
  UniqueAny& operator=(UniqueAny&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueAny(const UniqueAny&) = delete;
  UniqueAny& operator=(const UniqueAny&) = delete;
  ~UniqueAny() { reset(); }

  static constexpr bool is_valid(type value) noexcept {
    if constexpr (requires { Traits::is_valid(value); }) {
      return Traits::is_valid(value);
    } else {
      return value != Traits::invalid();
    }
  }

  type get() const noexcept { return value_; }
  bool valid() const noexcept { return is_valid(value_); }
  explicit operator bool() const noexcept { return valid(); }

  // Releases what is held (the release's own result is not looked at) and takes `value`.
  void reset(type value = Traits::invalid()) noexcept {
    const type old = std::exchange(value_, value);
    if (is_valid(old)) Traits::close(old);
  }
  // Gives up ownership without releasing.
  [[nodiscard]] type release() noexcept { return std::exchange(value_, Traits::invalid()); }
  // For calls that return a resource through a pointer: releases what is held first.
  type* put() noexcept {
    reset();
    return &value_;
  }

  // Member access for owners of pointers to objects (COM interfaces).
  auto operator->() const noexcept
    requires(std::is_pointer_v<type> && std::is_class_v<std::remove_pointer_t<type>>)
  {
    return value_;
  }

 private:
  type value_;
};

}  // namespace base
