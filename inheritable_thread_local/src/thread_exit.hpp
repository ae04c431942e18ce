#pragma once
// Per-thread words and thread-exit callbacks built on the OS's own TLS. C++
// thread_local is avoided for anything read during thread teardown: MinGW's
// emulated TLS may already be freed by then.
#include <cstdint>

namespace itl {

using ThreadExitFn = void (*)();

// Runs `fn` on the calling thread when it ends, later registrations first.
void at_thread_exit(ThreadExitFn fn);

// One pointer-sized value per thread, null in a new thread; readable until the
// thread is gone.
class TlsWord {
 public:
  TlsWord();
  TlsWord(const TlsWord&) = delete;
  TlsWord& operator=(const TlsWord&) = delete;
  void* get() const noexcept;
  void set(void* value) const noexcept;

 private:
  std::uintptr_t key_;
};

}  // namespace itl
