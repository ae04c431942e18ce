#pragma once
// Fatal errors: broken internal invariants. The message goes to stderr and the
// thread unwinds, so scoped owners still release what they hold.
#include <string>
#include <string_view>

namespace itl {

// Deliberately not a std::exception: ordinary handlers must not swallow it.
struct FatalError {
  std::string message;
};

[[noreturn]] void fatal(std::string_view message);

inline constexpr std::string_view kTlsDestroyed =
    "cannot access a Thread Local Storage value during or after destruction";
inline constexpr std::string_view kAlreadyMutablyBorrowed = "already mutably borrowed";
inline constexpr std::string_view kAlreadyBorrowed = "already borrowed";

// Exit code of a process whose main thread ended by a fatal error.
inline constexpr int kFatalExitCode = 101;

// Runs the program body; a fatal error on the main thread ends it with kFatalExitCode.
template <class F>
int run_main(F&& body) {
  try {
    return body();
  } catch (const FatalError&) {
    return kFatalExitCode;
  }
}

}  // namespace itl
