#pragma once
// Starting child programs: only from a path that leads where it says, with
// every argument arriving as exactly one argument.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/os_error.hpp"
#include "base/src/result.hpp"

namespace installer {

enum class CommandErrorKind : std::uint8_t { ParentDirectory, Symlink };

// Why an executable path was refused; carries the path as passed in.
struct CommandError {
  CommandErrorKind kind;
  std::filesystem::path path;
  friend bool operator==(const CommandError&, const CommandError&) = default;
};

std::string to_log_text(const CommandError& error);

// "exit code: 3", or with the top bit set "exit code: 0xc0000005".
std::string fmt_exit_status(std::uint32_t code);

// What a file-system entry is, as seen without following a link.
struct EntryInfo {
  std::uint32_t attributes = 0;
  std::uint32_t reparse_tag = 0;  // meaningful with the reparse-point attribute only
};

inline constexpr std::uint32_t kAttributeReparsePoint = 0x400;
inline constexpr std::uint32_t kReparseTagNameSurrogate = 0x20000000;

// Queries the entry at a path without following it; none when the query fails.
using EntryQuery = std::function<std::optional<EntryInfo>(const std::u16string& path)>;

// A program to start: its path exactly as checked, its arguments and, when
// set, its current directory. The environment is inherited.
class Command {
 public:
  const std::filesystem::path& program() const noexcept { return program_; }
  const std::vector<std::u16string>& args() const noexcept { return args_; }
  const std::optional<std::filesystem::path>& current_dir() const noexcept { return current_dir_; }

  Command& arg(std::u16string_view value);
  Command& arg(std::string_view utf8);
  Command& arg(const char* utf8) { return arg(std::string_view(utf8)); }
  Command& arg(const char16_t* value) { return arg(std::u16string_view(value)); }
  Command& arg(const std::filesystem::path& value);
  Command& set_current_dir(std::filesystem::path dir);

 private:
  explicit Command(std::filesystem::path program) : program_(std::move(program)) {}
  friend base::Result<Command, CommandError> safe_command(const std::filesystem::path& path, const EntryQuery& query);

  std::filesystem::path program_;
  std::vector<std::u16string> args_;
  std::optional<std::filesystem::path> current_dir_;
};

// Refuses a path with a ".." component (without touching the disk) and a path
// of which any prefix, or the whole, is a symbolic link or junction: an entry
// with the reparse-point attribute whose tag has the name-surrogate bit. A
// failing query is no refusal; a missing program fails when it is started.
base::Result<Command, CommandError> safe_command(const std::filesystem::path& path, const EntryQuery& query);

// The command line that CreateProcessW gets: the program in quotes, then each
// argument, quoted when it is empty or holds a blank or tab, with quotes and
// the backslashes before them escaped, so that the C run-time's and
// CommandLineToArgvW's splitting give back each argument unchanged. None when
// the program holds a quote or anything holds a NUL: no command line can carry it.
std::optional<std::u16string> build_command_line(std::u16string_view program,
                                                 std::span<const std::u16string> args);

// The most UTF-16 units a command line may take, its terminating 0 included.
// Some CreateProcessW implementations cut a longer one instead of refusing it.
inline constexpr std::size_t kCommandLineLimit = 32767;

#ifdef _WIN32
// The entry query over the file system.
std::optional<EntryInfo> query_entry(const std::u16string& path);

base::Result<Command, CommandError> safe_command(const std::filesystem::path& path);

// Runs the command with all three standard streams on the NUL device, waits
// without a time limit and returns the child's exit code, or the OS error of
// starting or waiting for it. A command line over kCommandLineLimit fails with
// ERROR_FILENAME_EXCED_RANGE before anything is started.
base::Result<std::uint32_t, base::OsError> run_silently(Command& command);
#endif

}  // namespace installer
