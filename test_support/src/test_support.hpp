#pragma once
// What every test shares: scratch folders, file helpers, the way from build
// paths to the paths a program under Wine sees, and starting processes.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include "base/src/handle_windows.hpp"
#endif

namespace test_support {

// A Unix path of the build machine as a program here reaches it: under Wine
// the Unix file system is drive Z:, natively the path is unchanged.
std::filesystem::path host_path(std::string_view unix_path);
// The other way, for handing a path to a Unix peer (python3): a Z: path as
// the Unix path it stands for; natively the path unchanged.
std::string unix_path(const std::filesystem::path& host);

// This process's id.
unsigned long process_id();

// A name unique to the running test and process ("<base>_<pid>_<suite>_<test>"),
// for folders, kernel objects and registry keys. Only letters, digits, '_' and '-'.
std::string unique_name(std::string_view base);

// A fresh, empty folder of the running test under the build tree's scratch
// folder, removed with everything in it (read-only files and deep trees too)
// when the value goes.
class ScratchDir {
 public:
  explicit ScratchDir(std::string_view label = "scratch");
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir();
  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  std::filesystem::path path_;
};

// Removes a folder tree, however deep; what cannot be removed stays.
void remove_tree(const std::filesystem::path& folder);

std::string read_file(const std::filesystem::path& file);
// Writes (replacing) the file; a failure fails the running test.
void write_file(const std::filesystem::path& file, std::string_view contents);
bool file_exists(const std::filesystem::path& path);
// Names of the entries in `folder`, sorted.
std::vector<std::string> entry_names(const std::filesystem::path& folder);
// Captures the process's stdout from construction until text(). Should an
// assertion end the test first, the capture ends with the value, so gtest's
// own report is not swallowed with it.
class StdoutCapture {
 public:
  StdoutCapture();
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;
  ~StdoutCapture();
  std::string text();

 private:
  bool active_ = true;
};

// Splits at line feeds; the text after the last one (if any) is the last element.
std::vector<std::string> split_lines(const std::string& text);

#ifndef _WIN32
// While it lives, no file of this process may grow past `limit` bytes: a
// write across the limit writes up to it, and the next one fails (EFBIG),
// as on a disk that has just filled up.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(std::uint64_t limit);
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  ~FileSizeLimit();

 private:
  std::uint64_t old_soft_ = 0;
  void (*old_handler_)(int) = nullptr;
};
#endif

#ifdef _WIN32
// One argument quoted so that CommandLineToArgvW gives it back unchanged.
std::wstring quote_arg(std::wstring_view arg);

struct StartOptions {
  HANDLE std_input = nullptr;   // inherited when set, with the two below
  HANDLE std_output = nullptr;
  HANDLE std_error = nullptr;
  const wchar_t* current_dir = nullptr;
  DWORD creation_flags = 0;
};

// Starts `program` with the command line as given; empty handles when it
// could not start.
base::ProcessHandles start_process(const std::filesystem::path& program, std::wstring command_line,
                                   const StartOptions& options = {});

// Waits for the process; its exit code, or none (and the process ended by
// force) when it did not end in time.
std::optional<DWORD> wait_for_exit(const base::ProcessHandles& process, std::chrono::milliseconds timeout);

// start_process, then wait_for_exit; none when it could not start or did not end.
std::optional<DWORD> run_and_wait(const std::filesystem::path& program, const std::wstring& command_line,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(60),
                                  const StartOptions& options = {});
#endif

}  // namespace test_support
