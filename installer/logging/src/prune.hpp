#pragma once
// Deletion of log and trace files: old ones before a pass, uploaded ones after.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/src/os_error.hpp"
#include "base/src/result.hpp"
#include "installer/logging/src/net/runtime.hpp"
#include "installer/logging/src/uploader.hpp"
#include "installer/logging/src/writer.hpp"

namespace logging {

// File times: 100 ns intervals since 1601-01-01 UTC.
inline constexpr std::int64_t kTicksPerSecond = 10'000'000;

// Whether a file last written at `written` is older than `max_age` at `now`.
// A write time in the future keeps the file.
constexpr bool is_older_than(std::int64_t now, std::int64_t written, Duration max_age) noexcept {
  if (now < written) return false;
  const auto difference = static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(written);
  const std::uint64_t secs = difference / kTicksPerSecond;
  const auto nanos = static_cast<std::uint32_t>((difference % kTicksPerSecond) * 100);
  return secs > max_age.secs || (secs == max_age.secs && nanos > max_age.nanos);
}

// The current system time in file-time ticks.
using Clock = std::function<std::int64_t()>;
std::int64_t system_time_ticks();

// Deletes every listed file older than `max_age` and returns how many deletions
// it tried. Problems are printed as warnings on stderr; `now` is for tests.
std::size_t prune_logs(const Uploader& uploader, const std::filesystem::path& folder, Duration max_age,
                       const Clock& now = {});

// Moves the open files ("~" and a name that matches) that no process holds to
// their closed names, so that a killed writer's files are pruned and uploaded
// like any other. A writer holds its file unshared, so the rename fails while
// it runs and its file is left alone. Returns how many were moved.
std::size_t recover_stale_files(const Uploader& uploader, const std::filesystem::path& folder);

// Deletes one file on the runtime's blocking pool, then calls `done` on the
// runtime's thread. A file already gone is fine; other failures are printed.
void delete_log_file(net::Runtime& runtime, std::filesystem::path path, std::function<void()> done);

// ---- Platform services ---------------------------------------------------------

enum class Deleted { Now, WasGone };

// Deletes the file; on Windows, on access denied, a POSIX-semantics delete
// that ignores the read-only attribute.
base::Result<Deleted, IoError> delete_file_now(const std::filesystem::path& path);

// Why a rename of a stale file failed: a live process holds the file
// unshared, or it is already gone (a taken name is platform::is_name_taken).
bool is_held_or_gone(const base::OsError& error);

// The last-write time in ticks, none when the metadata cannot be read.
std::optional<std::int64_t> last_write_ticks(const std::filesystem::path& path);

// Writes `line` (with its line feed) on `stream` in one piece and flushes it.
void print_line(std::FILE* stream, const std::string& line);

}  // namespace logging
