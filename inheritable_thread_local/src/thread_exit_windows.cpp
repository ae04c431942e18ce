#include <windows.h>

#include <vector>

#include "inheritable_thread_local/src/fatal.hpp"
#include "inheritable_thread_local/src/thread_exit.hpp"

namespace itl {
namespace {

// Fiber-local storage callbacks run when a thread ends; the list travels as
// the callback's argument, so no other per-thread storage is needed.
void NTAPI run_exit_list(void* data) {
  auto* fns = static_cast<std::vector<ThreadExitFn>*>(data);
  if (!fns) return;
  while (!fns->empty()) {
    ThreadExitFn fn = fns->back();
    fns->pop_back();
    fn();
  }
  delete fns;
}

DWORD exit_list_index() {
  static const DWORD index = FlsAlloc(&run_exit_list);
  if (index == FLS_OUT_OF_INDEXES) fatal("out of fiber-local storage indexes");
  return index;
}

}  // namespace

void at_thread_exit(ThreadExitFn fn) {
  const DWORD index = exit_list_index();
  auto* fns = static_cast<std::vector<ThreadExitFn>*>(FlsGetValue(index));
  if (!fns) {
    fns = new std::vector<ThreadExitFn>();
    FlsSetValue(index, fns);
  }
  fns->push_back(fn);
}

TlsWord::TlsWord() {
  const DWORD index = TlsAlloc();
  if (index == TLS_OUT_OF_INDEXES) fatal("out of thread-local storage indexes");
  key_ = index;
}

void* TlsWord::get() const noexcept { return TlsGetValue(static_cast<DWORD>(key_)); }
void TlsWord::set(void* value) const noexcept { TlsSetValue(static_cast<DWORD>(key_), value); }

}  // namespace itl
