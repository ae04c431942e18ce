#pragma once
// Per-thread slots with a borrow counter and an explicit lifecycle, so that a
// use during or after thread teardown is caught instead of touching freed storage.
#include <cstdint>
#include <optional>
#include <utility>

#include "inheritable_thread_local/src/fatal.hpp"
#include "inheritable_thread_local/src/thread_exit.hpp"

namespace itl {

enum class SlotState : unsigned char { RegistrationPending, Alive, Destroyed };

// 0 free, n > 0 shared borrows, -1 borrowed exclusively.
using BorrowCounter = std::intptr_t;

class SharedBorrow {
 public:
  explicit SharedBorrow(BorrowCounter& counter) : counter_(counter) {
    if (counter_ < 0) fatal(kAlreadyMutablyBorrowed);
    ++counter_;
  }
  ~SharedBorrow() { --counter_; }
  SharedBorrow(const SharedBorrow&) = delete;
  SharedBorrow& operator=(const SharedBorrow&) = delete;

 private:
  BorrowCounter& counter_;
};

class ExclusiveBorrow {
 public:
  explicit ExclusiveBorrow(BorrowCounter& counter) : counter_(counter) {
    if (counter_ != 0) fatal(kAlreadyBorrowed);
    counter_ = -1;
  }
  ~ExclusiveBorrow() { counter_ = 0; }
  ExclusiveBorrow(const ExclusiveBorrow&) = delete;
  ExclusiveBorrow& operator=(const ExclusiveBorrow&) = delete;

 private:
  BorrowCounter& counter_;
};

template <class T>
struct SlotCell {
  BorrowCounter borrow = 0;
  std::optional<T> value;
};

// One per-thread slot per Tag type. Its per-thread word encodes the state:
// null while registration is pending, the cell while alive, a sentinel once
// destroyed.
template <class T, class Tag>
class ThreadSlot {
 public:
  // Gives the calling thread's cell, or nullptr once the thread's slot was destroyed.
  // The first access registers the thread-exit destructor.
  static SlotCell<T>* access() {
    void* word = tls().get();
    if (word == destroyed_mark()) return nullptr;
    if (word) return static_cast<SlotCell<T>*>(word);
    auto* cell = new SlotCell<T>();
    at_thread_exit(&destroy);
    tls().set(cell);
    return cell;
  }

  static SlotState current_state() {
    void* word = tls().get();
    return word == destroyed_mark() ? SlotState::Destroyed : word ? SlotState::Alive : SlotState::RegistrationPending;
  }

 private:
  static void destroy() {
    auto* cell = static_cast<SlotCell<T>*>(tls().get());
    tls().set(destroyed_mark());
    if (cell == nullptr || cell == destroyed_mark()) return;
    cell->value.reset();
    delete cell;
  }
  static const TlsWord& tls() {
    static const TlsWord word;
    return word;
  }
  static void* destroyed_mark() noexcept {
    static char mark;
    return &mark;
  }
};

}  // namespace itl
