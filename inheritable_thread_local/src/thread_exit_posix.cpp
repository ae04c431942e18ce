#include <pthread.h>

#include <vector>

#include "inheritable_thread_local/src/fatal.hpp"
#include "inheritable_thread_local/src/thread_exit.hpp"

namespace itl {
namespace {
struct ExitList {
  std::vector<ThreadExitFn> fns;
  ~ExitList() {
    while (!fns.empty()) {
      ThreadExitFn fn = fns.back();
      fns.pop_back();
      fn();
    }
  }
};
}  // namespace

void at_thread_exit(ThreadExitFn fn) {
  static thread_local ExitList list;
  list.fns.push_back(fn);
}

TlsWord::TlsWord() {
  pthread_key_t key;
  if (pthread_key_create(&key, nullptr) != 0) fatal("out of thread-local storage keys");
  key_ = key;
}

void* TlsWord::get() const noexcept { return pthread_getspecific(static_cast<pthread_key_t>(key_)); }
void TlsWord::set(void* value) const noexcept { pthread_setspecific(static_cast<pthread_key_t>(key_), value); }

}  // namespace itl
