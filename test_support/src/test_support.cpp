/*
 * Shared test helpers: mapping between build-machine Unix paths and the paths a program sees
 * (drive Z: under Wine), test-unique names, per-test scratch folders, whole-file reading and
 * writing, sorted folder listings, stdout capture through gtest, and line splitting. ScratchDir
 * builds on host_path, unique_name and a process-wide counter. It also relies on remove_tree from
 * the platform files to clear its folder before and after use.
 */
#include "test_support/src/test_support.hpp"

#include "base/src/utf.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace test_support {
unsigned long process_id() {
#ifdef _WIN32
  return GetCurrentProcessId();
#else
  return static_cast<unsigned long>(getpid());
#endif
}

std::filesystem::path host_path(std::string_view unix_path) {
#ifdef _WIN32
  std::wstring out = L"Z:";
  // Bytes are widened one by one rather than decoded as UTF-8, and every '/' becomes '\', so
  // "/tmp/a" becomes "Z:\tmp\a".
  for (char c : unix_path) out.push_back(c == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(c)));
  return std::filesystem::path(out);
#else
  return std::filesystem::path(std::string(unix_path));
#endif
}

std::string unix_path(const std::filesystem::path& host) {
#ifdef _WIN32
  const std::wstring wide = host.wstring();
  EXPECT_TRUE(wide.size() >= 2 && (wide[0] == L'Z' || wide[0] == L'z') && wide[1] == L':') << "not on drive Z:";
  // The drive check only records a failure. The first two characters are dropped either way, and
  // min keeps a shorter string from throwing, so "Z:\b\c" gives "/b/c".
  std::string out = base::wide_to_utf8_lossy(std::wstring_view(wide).substr(std::min<std::size_t>(2, wide.size())));
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
#else
  return host.string();
#endif
}

std::string unique_name(std::string_view base) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(base) + "_" + std::to_string(process_id());
  // Outside a running test (no current test info) the name ends at the pid.
  if (info) name += std::string("_") + info->test_suite_name() + "_" + info->name();
  for (char& c : name) {
    // Any other character, non-ASCII bytes included, becomes '_': base "a.b" in process 7 gives
    // "a_b_7_" followed by the suite and test names.
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!plain) c = '_';
  }
  return name;
}

ScratchDir::ScratchDir(std::string_view label) {
  // Shared by every ScratchDir of the process, so two folders made in the same test still differ.
  // It is atomic, so concurrent constructions cannot get the same number.
  static std::atomic<unsigned> counter{0};
  path_ = host_path(TEST_SUPPORT_SCRATCH) / (unique_name(label) + "_" + std::to_string(counter++));
  // Clears whatever an earlier run left under the same name, so the folder starts empty.
  remove_tree(path_);
  std::filesystem::create_directories(path_);
}

ScratchDir::~ScratchDir() { remove_tree(path_); }

std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  // A file that cannot be opened yields an empty string, just as an empty file does.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::filesystem::path& file, std::string_view contents) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  out.close();
  // ASSERT_TRUE returns only from this function; the calling test goes on unless it checks for a
  // fatal failure.
  ASSERT_TRUE(out.good()) << file;
}

std::vector<std::string> entry_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  // directory_iterator throws when the folder cannot be listed. Sorting makes the order
  // independent of the file system.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

StdoutCapture::StdoutCapture() { ::testing::internal::CaptureStdout(); }

StdoutCapture::~StdoutCapture() {
  // Ends a capture that text() did not end, so gtest gets stdout back when the test leaves early.
  if (active_) (void)::testing::internal::GetCapturedStdout();
}

std::string StdoutCapture::text() {
  active_ = false;
  return ::testing::internal::GetCapturedStdout();
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      lines.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  // A trailing line feed adds no empty element: "a\nb\n" and "a\nb" both give {a, b}, while "\n\n"
  // gives two empty strings.
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

}  // namespace test_support
