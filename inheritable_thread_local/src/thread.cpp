#include "inheritable_thread_local/src/thread.hpp"

#include "inheritable_thread_local/src/thread_exit.hpp"

#include "inheritable_thread_local/src/thread_name_platform.hpp"

namespace itl {
namespace {

// Captured during static initialisation, which runs on the main thread.
const std::thread::id g_main_thread = std::this_thread::get_id();

// The name lives in OS thread-local storage, so it stays readable while the
// thread tears down; it is freed as the thread's last exit action.
const TlsWord& name_word() {
  static const TlsWord word;
  return word;
}

}  // namespace

std::string_view current_thread_name() noexcept {
  const auto* name = static_cast<const std::string*>(name_word().get());
  return name ? std::string_view(*name) : std::string_view();
}

std::string_view display_thread_name() noexcept {
  std::string_view name = current_thread_name();
  if (!name.empty()) return name;
  return is_main_thread() ? "main" : "UNKNOWN";
}

bool is_main_thread() noexcept { return std::this_thread::get_id() == g_main_thread; }

void set_current_thread_name(std::string name) {
  auto* old = static_cast<std::string*>(name_word().get());
  if (old) {
    *old = std::move(name);
  } else {
    name_word().set(new std::string(std::move(name)));
    at_thread_exit([] {
      auto* stored = static_cast<std::string*>(name_word().get());
      name_word().set(nullptr);
      delete stored;
    });
  }
  detail::set_os_thread_name(current_thread_name());
}

}  // namespace itl
