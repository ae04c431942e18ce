#pragma once
// Named threads. Every thread the programs start goes through NamedThread, so
// the console formatter (and debuggers) can show its name.
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "inheritable_thread_local/src/fatal.hpp"

namespace itl {

// The calling thread's own name; empty when it has none.
std::string_view current_thread_name() noexcept;
// The name as logs show it: the own name, else "main" or "UNKNOWN".
std::string_view display_thread_name() noexcept;
bool is_main_thread() noexcept;
// Names the calling thread (visible to the formatter and to debuggers).
void set_current_thread_name(std::string name);

enum class ThreadEnding { Returned, Fatal };

class NamedThread {
 public:
  NamedThread() = default;

  template <class F>
  NamedThread(std::string name, F body) : ending_(std::make_shared<State>()) {
    thread_ = std::thread([state = ending_, name = std::move(name), body = std::move(body)]() mutable {
      set_current_thread_name(std::move(name));
      try {
        body();
      } catch (const FatalError&) {
        state->fatal = true;
      } catch (...) {
        // Anything else escaping a thread body is just as fatal.
        try {
          fatal("unexpected exception escaped the thread body");
        } catch (const FatalError&) {
          state->fatal = true;
        }
      }
    });
  }

  NamedThread(NamedThread&&) noexcept = default;
  NamedThread& operator=(NamedThread&& other) noexcept {
    if (this != &other) {
      join_if_running();
      thread_ = std::move(other.thread_);
      ending_ = std::move(other.ending_);
    }
    return *this;
  }
  ~NamedThread() { join_if_running(); }

  bool joinable() const noexcept { return thread_.joinable(); }

  // Waits for the thread and tells how it ended.
  ThreadEnding join() {
    thread_.join();
    return ending_->fatal ? ThreadEnding::Fatal : ThreadEnding::Returned;
  }

 private:
  struct State {
    bool fatal = false;  // written by the thread before it ends, read after join
  };
  void join_if_running() {
    if (thread_.joinable()) thread_.join();
  }

  std::thread thread_;
  std::shared_ptr<State> ending_;
};

}  // namespace itl
