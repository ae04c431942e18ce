#pragma once
// Inheritable per-thread slots: set_inheritable_scoped puts a value into the
// calling thread's slot for one call, and notes the key's copy and clear
// operations in a per-thread registry while it is set.
#include <functional>
#include <string_view>
#include <utility>

#include "inheritable_thread_local/src/fatal.hpp"
#include "inheritable_thread_local/src/slot.hpp"

namespace itl {

inline constexpr std::string_view kSetDuringTeardown =
    "Attempt to set an inheritable thread-local during teardown";
inline constexpr std::string_view kLostCopier = "Lost the copier";

// One-shot: run in another thread, it stores a copied value into that thread's slot.
using InheritedCopy = std::function<void()>;
using CopyOp = InheritedCopy (*)();
using ClearOp = void (*)();

template <class T>
struct InheritableKey {
  SlotCell<T>* (*access)();
  std::string_view name;
  CopyOp save_copy;
  ClearOp clear_local;
};

// Copy and clear operations for a ThreadSlot; registered, never run by the programs.
template <class T, class Tag>
struct SlotOps {
  static InheritedCopy save_copy() {
    SlotCell<T>* cell = ThreadSlot<T, Tag>::access();
    if (!cell) fatal(kTlsDestroyed);
    SharedBorrow borrow(cell->borrow);
    if (!cell->value) return [] {};
    return [copy = *cell->value]() mutable { install_inherited(std::move(copy)); };
  }
  static void install_inherited(T value) {
    SlotCell<T>* cell = ThreadSlot<T, Tag>::access();
    if (!cell) fatal(kTlsDestroyed);
    ExclusiveBorrow borrow(cell->borrow);
    cell->value = std::move(value);
  }
  static void clear_local() {
    SlotCell<T>* cell = ThreadSlot<T, Tag>::access();
    if (!cell) fatal(kTlsDestroyed);
    std::optional<T> old;
    {
      ExclusiveBorrow borrow(cell->borrow);
      old.swap(cell->value);
    }
  }
  static constexpr InheritableKey<T> key(std::string_view name) {
    return InheritableKey<T>{&ThreadSlot<T, Tag>::access, name, &save_copy, &clear_local};
  }
};

namespace detail {
// Adds the pair; true when it was not there before. Fatal on misuse.
bool registry_add(CopyOp copy, ClearOp clear);
// Removes the pair; fatal when it was missing.
void registry_remove(CopyOp copy, ClearOp clear);
}  // namespace detail

// Whether the calling thread's registry holds the key's pair.
bool copier_registered(CopyOp copy, ClearOp clear);

template <class T, class Body>
decltype(auto) set_inheritable_scoped(const InheritableKey<T>& key, T value, Body body) {
  const bool added = detail::registry_add(key.save_copy, key.clear_local);
  SlotCell<T>* cell = key.access();
  if (!cell) fatal(kTlsDestroyed);
  std::optional<T> saved;
  {
    if (cell->borrow != 0) fatal(kAlreadyBorrowed);
    saved = std::exchange(cell->value, std::optional<T>(std::move(value)));
  }
  // A fatal error in the body skips the restore: the slot keeps the value
  // until the thread ends, and the pair stays registered.
  auto restore = [&] {
    if (cell->borrow != 0) fatal(kAlreadyBorrowed);
    std::optional<T> set_value = std::exchange(cell->value, std::move(saved));
    set_value.reset();
    if (added) detail::registry_remove(key.save_copy, key.clear_local);
  };
  if constexpr (std::is_void_v<decltype(body())>) {
    std::move(body)();
    restore();
  } else {
    decltype(auto) result = std::move(body)();
    restore();
    return result;
  }
}

}  // namespace itl
