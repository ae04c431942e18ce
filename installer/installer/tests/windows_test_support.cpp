/*
 * Helpers for tests that run under Wine: they map build-tree paths to the Z: drive, build names
 * unique to the running test and process, start child processes and own their handles, and give
 * each test a fresh scratch folder that is removed afterwards.
 */
#include "installer/installer/tests/windows_test_support.hpp"

#include <gtest/gtest.h>

#include <system_error>

namespace installer::testing {

// Each byte is widened without decoding, so only ASCII paths map exactly; "/tmp/a" becomes
// "Z:\tmp\a".
std::wstring wine_path(const std::string& unix_path) {
  std::wstring out = L"Z:";
  for (char c : unix_path) out.push_back(c == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(c)));
  return out;
}

// Slashes in the test names are replaced so the result stays a single path or object-name
// component.
std::string unique_name_utf8(const std::string& base) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = base + "_" + std::to_string(GetCurrentProcessId());
  if (info) name += std::string("_") + info->test_suite_name() + "_" + info->name();
  for (char& c : name) {
    if (c == '/' || c == '\\') c = '_';
  }
  return name;
}

std::wstring unique_name(const std::wstring& base) {
  // With an empty base the tail starts with "_", and it is widened byte by byte.
  const std::string tail = unique_name_utf8("");
  return base + std::wstring(tail.begin(), tail.end());
}

OwnedHandle start_process(const std::wstring& program, const std::wstring& command_line) {
  // CreateProcessW may write into its command-line buffer, so it gets a mutable copy.
  std::wstring line = command_line;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    return OwnedHandle();
  }
  // Only the process handle is kept; the thread handle is closed at once.
  CloseHandle(pi.hThread);
  return OwnedHandle(pi.hProcess);
}

ScratchDir::ScratchDir() {
  path_ = std::filesystem::path(wine_path(TEST_SCRATCH_DIR)) / unique_name(L"dir");
  // Clears anything left under the same name by an earlier run.
  std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing.
  std::filesystem::remove_all(path_, ec);
}

}  // namespace installer::testing
