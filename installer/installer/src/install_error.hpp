#pragma once
// The installer's error, its texts and the exit code the updater reads.
#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>

#include "base/src/os_error.hpp"
#include "installer/installer/src/args.hpp"

namespace installer {

struct InstallError {
  struct Arguments {
    ArgsError error;
  };
  struct Io {
    std::string context;
    base::OsError error;
  };
  struct Mutex {
    std::string text;
  };
  struct InvalidContext {
    std::string text;
  };
  struct DiskSpace {
    std::string path;
    std::uint64_t available = 0;
    std::uint64_t required = 0;
  };
  struct AnotherInstaller {
    bool omaha4 = false;
  };
  struct Extract {
    std::filesystem::path path;
    std::uint32_t exit_code = 0;
  };
  struct InstallFailed {
    std::filesystem::path path;
    std::uint32_t exit_code = 0;
  };
  using Kind = std::variant<Arguments, Io, Mutex, InvalidContext, DiskSpace, AnotherInstaller, Extract, InstallFailed>;

  Kind kind;
};

// For std::visit over the kinds: one lambda per kind.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

std::string to_log_text(const InstallError& error);

// The process exit code of a failed install.
std::uint32_t install_exit_code(const InstallError& error);

// ...and of a successful one.
inline constexpr std::uint32_t kExitSuccess = 0;

}  // namespace installer
