#pragma once
// Compressed, rotating installer log files, and the file naming shared with
// the trace files.
//
// A file is written under an open name ("~" + prefix + n + "-" + suffix) and
// moved to its closed name (prefix + m + "-" + suffix) when finished, so the
// upload passes, which match closed names only, never see a file in progress.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/src/os_error.hpp"
#include "base/src/result.hpp"
#ifdef _WIN32
#include "base/src/handle_windows.hpp"
#else
#include "base/src/handle.hpp"
#endif

namespace logging {

// ---- Operating-system errors ------------------------------------------------

// Structured form of an OS error for drain error lines:
// Os { code: N, message: "..." }, N read as an unsigned 32-bit code.
std::string to_log_debug(const base::OsError& error);

// ---- Files --------------------------------------------------------------------

// Owner of an open file: write access only, no sharing.
#ifdef _WIN32
using FileHandle = base::UniqueHfile;
#else
// The portable build's files are descriptors.
struct FdTraits {
  using type = int;
  static type invalid() noexcept { return -1; }
  static bool is_valid(type fd) noexcept { return fd >= 0; }
  static void close(type fd) noexcept;
};
using FileHandle = base::UniqueAny<FdTraits>;
#endif

struct LogFile {
  std::filesystem::path folder;
  std::string prefix;  // "" for installer logs, "tvl_trace_" for trace files
  std::string suffix;  // 13 characters, fixed for the file's life
  std::filesystem::path open_path;
  FileHandle handle;
  std::uint64_t bytes_written = 0;
  // A failed append left bytes that could not be cut off: nothing may follow them.
  bool torn = false;
};

inline constexpr std::string_view kTracePrefix = "tvl_trace_";
inline constexpr std::uint64_t kMaxFileBytes = 5'242'880;

// Before appending `n` bytes to a file holding `held` bytes: true when the
// file must be finished and a new one started.
constexpr bool must_rotate(std::uint64_t held, std::uint64_t n) noexcept {
  return held > kMaxFileBytes - 1 || (held != 0 && held + n > kMaxFileBytes);
}
// The same for an open file; a torn one takes nothing more.
constexpr bool must_rotate(const LogFile& file, std::uint64_t n) noexcept {
  return file.torn || must_rotate(file.bytes_written, n);
}

// "0aff-6553f100": the two random bytes, "-", the low 32 bits of the Unix time.
std::string make_suffix(std::uint8_t first, std::uint8_t second, std::uint32_t unix_time);
std::string open_file_name(std::string_view prefix, std::uint64_t n, std::string_view suffix);
std::string closed_file_name(std::string_view prefix, std::uint64_t n, std::string_view suffix);

// The prefix and suffix of an open name ("~", prefix, number, "-", 13-character
// suffix); none for any other name.
struct OpenNameParts {
  std::string prefix;
  std::string suffix;
  friend bool operator==(const OpenNameParts&, const OpenNameParts&) = default;
};
std::optional<OpenNameParts> parse_open_name(std::string_view name);

// Creates the first free open name from 1 in `folder`, new and unshared.
base::Result<LogFile, base::OsError> create_log_file(const std::filesystem::path& folder, std::string_view prefix);
// create_log_file with a chosen suffix (create_log_file draws it).
base::Result<LogFile, base::OsError> create_log_file_with_suffix(const std::filesystem::path& folder,
                                                                 std::string_view prefix, std::string suffix);
// Closes the file and moves it to the first closed name from 1 that has no entry.
// On failure the file stays closed under its open name.
base::Result<void, base::OsError> finalize_log_file(LogFile file);
// Appends every byte and adds their count to bytes_written. On failure the
// count is unchanged and the file is cut back to it, so a later append
// follows whole streams and lines; a file that cannot be cut is marked torn.
base::Result<void, base::OsError> append_to_log_file(LogFile& file, std::span<const std::uint8_t> bytes);

// ---- Platform services used by the file functions -----------------------------
namespace platform {
// Two bytes from the operating system's random source.
std::array<std::uint8_t, 2> random_bytes();
// Creates `path` new, write-only, unshared; an existing entry fails with an
// error that is_name_taken accepts.
base::Result<FileHandle, base::OsError> create_new(const std::filesystem::path& path);
// Whether a creation or rename failed because the new name has an entry already.
bool is_name_taken(const base::OsError& error);
// Writes every byte, going on after partial and interrupted writes.
base::Result<void, base::OsError> write_all(const FileHandle& file, std::span<const std::uint8_t> bytes);
// Cuts the file to `length` bytes and puts the write position there.
base::Result<void, base::OsError> truncate_to(const FileHandle& file, std::uint64_t length);
bool entry_exists(const std::filesystem::path& path);
base::Result<void, base::OsError> rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to);
// Renames without replacing; on Windows it fails while another opener holds
// `from` unshared.
base::Result<void, base::OsError> rename_new(const std::filesystem::path& from, const std::filesystem::path& to);
}  // namespace platform

// ---- The compressed writer -----------------------------------------------------

// A zlib failure inside the compressor.
struct CompressError {
  int zlib_code = 0;
  friend bool operator==(const CompressError&, const CompressError&) = default;
};
std::string to_log_text(const CompressError& error);
// Compress { zlib_code: N, message: "..." }
std::string to_log_debug(const CompressError& error);

using FlushFlag = std::shared_ptr<std::atomic<bool>>;
using FlushCallback = std::function<void()>;

// The bytes at which a stream is finished, and its output vector's capacity.
inline constexpr std::size_t kStreamBytes = 1'048'576;
inline constexpr std::size_t kCompressBuffer = 8192;

class Compressor;

// Compresses text into independent zlib streams of about 1 MiB and appends
// each to the current log file. Used by one thread only.
class LogWriter {
 public:
  LogWriter(std::filesystem::path folder, FlushFlag flush_flag, FlushCallback on_flush);
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;
  // Finishes the last stream and closes the current file.
  ~LogWriter();

  // Takes all of `bytes` or returns the compressor's error (earlier 1 MiB
  // chunks stay taken).
  base::Result<void, CompressError> write(std::span<const std::uint8_t> bytes);
  base::Result<void, CompressError> write(std::string_view text) {
    return write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }
  // The byte sink's flush: nothing is pending outside the stream, so it does nothing.
  void flush() noexcept {}
  // Ends the current stream and appends it; failures go to stderr only.
  void flush_stream();

  // For tests: the current file, if any.
  const LogFile* current_file() const noexcept { return file_ ? &*file_ : nullptr; }
  LogFile* current_file() noexcept { return file_ ? &*file_ : nullptr; }

 private:
  void append_stream(std::span<const std::uint8_t> stream);
  void finalize();

  std::filesystem::path folder_;
  std::unique_ptr<Compressor> compressor_;
  std::optional<LogFile> file_;
  FlushFlag flush_flag_;
  FlushCallback on_flush_;
};

// Writes one line on stderr: `context`, `text` and a line feed.
void report_stderr(std::string_view context, std::string_view text);

}  // namespace logging
