#pragma once
// The independent reader of log files (Python's zlib, started as a separate
// process) and the patterns of log lines and names. Folders and files come
// from test_support.
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace logs_test {

struct Inflated {
  std::string status;                 // "ok" or "error: ..."
  std::vector<std::size_t> sizes;     // compressed size of each complete stream
  std::vector<std::size_t> lengths;   // decompressed size of each complete stream
  std::size_t trailing = 0;           // bytes after the last complete stream
  std::string text;                   // the joined text of the complete streams
};
// Runs Python's zlib over the file's concatenated streams.
Inflated python_inflate(const std::filesystem::path& file);

// Log-file line pattern ("Mar 05 07:08:09.045 INFO ") as an ECMAScript regex prefix.
inline constexpr const char* kStampPattern = "[A-Z][a-z]{2} [0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9]\\.[0-9]{3} ";
inline constexpr const char* kClosedLogName = "^[0-9]+-[0-9a-f]{4}-[0-9a-f]{8}$";

}  // namespace logs_test
