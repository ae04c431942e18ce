#include "installer/logging/tests/trace/trace_support.hpp"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <regex>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <gtest/gtest.h>

namespace trace_test {

namespace {
unsigned long process_id() {
#ifdef _WIN32
  return GetCurrentProcessId();
#else
  return static_cast<unsigned long>(getpid());
#endif
}
}  // namespace

std::filesystem::path fresh_folder(const std::string& tag) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = tag;
  if (info) name += std::string("-") + info->test_suite_name() + "-" + info->name();
  std::replace(name.begin(), name.end(), '/', '_');
  const std::filesystem::path folder = std::filesystem::path(TRACE_SCRATCH) / name;
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  std::filesystem::create_directories(folder);
  return folder;
}

std::vector<std::string> entry_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string read_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool is_closed_trace_name(const std::string& name, unsigned n) {
  static const std::regex pattern("tvl_trace_([0-9]+)-[0-9a-f]{4}-[0-9a-f]{8}");
  std::smatch match;
  return std::regex_match(name, match, pattern) && match[1] == std::to_string(n);
}

std::wstring unique_suffix() {
  static std::atomic<unsigned> counter{0};
  return L"_test_" + std::to_wstring(process_id()) + L"_" + std::to_wstring(counter++);
}

#ifdef _WIN32
long run_and_wait(const std::filesystem::path& exe, const std::wstring& args) {
  std::wstring command = L"\"" + exe.wstring() + L"\" " + args;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return -1;
  }
  CloseHandle(process.hThread);
  long result = -1;
  if (WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0) {
    DWORD code = 0;
    if (GetExitCodeProcess(process.hProcess, &code)) result = static_cast<long>(code);
  } else {
    TerminateProcess(process.hProcess, 1);
  }
  CloseHandle(process.hProcess);
  return result;
}
#endif

}  // namespace trace_test
