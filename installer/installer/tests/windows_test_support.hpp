#pragma once
// Small helpers for the tests that run under Wine against the real API.
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace installer::testing {

// A Unix path of the build tree as Wine sees it (drive Z:).
std::wstring wine_path(const std::string& unix_path);

// A name unique to the running test and process, for kernel objects and keys.
std::wstring unique_name(const std::wstring& base);
std::string unique_name_utf8(const std::string& base);

class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  OwnedHandle(OwnedHandle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  OwnedHandle& operator=(OwnedHandle&& o) noexcept {
    std::swap(h_, o.h_);
    return *this;
  }
  ~OwnedHandle() {
    if (h_) CloseHandle(h_);
  }
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  HANDLE h_ = nullptr;
};

// Starts a program with a command line as given; the process handle, or none.
OwnedHandle start_process(const std::wstring& program, const std::wstring& command_line);

// A fresh scratch folder for the test (Windows path), removed on destruction.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace installer::testing
