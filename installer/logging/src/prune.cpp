#include "installer/logging/src/prune.hpp"

#include <algorithm>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "base/src/utf.hpp"

namespace logging {

void print_line(std::FILE* stream, const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

void delete_log_file(net::Runtime& runtime, std::filesystem::path path, std::function<void()> done) {
  runtime.blocking([path] { return delete_file_now(path); },
                   [path, done = std::move(done)](base::Result<base::Result<Deleted, IoError>, net::JobError> job) {
                     const base::Result<Deleted, IoError> deleted =
                         job ? std::move(*job) : base::unexpected(IoError{to_log_text(job.error())});
                     if (!deleted) {
                       print_line(stderr, "Warning: failed to delete log file " + display_path(path) + ": " +
                                              deleted.error().text + "\n");
                     }
                     done();
                   });
}

std::size_t recover_stale_files(const Uploader& uploader, const std::filesystem::path& folder) {
  auto listed = list_plain_files(folder, [&](std::string_view name) {
    return name.starts_with('~') && parse_open_name(name) && name_matches(uploader, name.substr(1));
  });
  // An unreadable folder is reported by pruning, next.
  if (!listed) return 0;
  // In name order, so the closed numbers do not depend on the listing order.
  std::vector<std::filesystem::path>& paths = *listed;
  std::sort(paths.begin(), paths.end());
  std::size_t moved = 0;
  for (const std::filesystem::path& path : paths) {
    const auto parts = parse_open_name(base::path_to_utf8_lossy(path.filename()));
    for (std::uint64_t m = 1;; ++m) {
      const std::filesystem::path target = folder / closed_file_name(parts->prefix, m, parts->suffix);
      if (platform::entry_exists(target)) continue;
      const auto renamed = platform::rename_new(path, target);
      if (renamed) {
        ++moved;
      } else if (platform::is_name_taken(renamed.error())) {
        continue;
      } else if (!is_held_or_gone(renamed.error())) {
        print_line(stderr, "Warning: failed to recover log file " + display_path(path) + ": " +
                               base::os_error_text(renamed.error()) + "\n");
      }
      break;
    }
  }
  return moved;
}

namespace {

// Walks the listed paths one after the other; a deletion is awaited before
// the next path is looked at.
class PruneTask : public std::enable_shared_from_this<PruneTask> {
 public:
  PruneTask(net::Runtime& runtime, std::vector<std::filesystem::path> paths, Duration max_age, Clock now)
      : runtime_(runtime), paths_(std::move(paths)), max_age_(max_age), now_(std::move(now)) {}

  void next() {
    while (index_ < paths_.size()) {
      const std::filesystem::path& path = paths_[index_++];
      const std::optional<std::int64_t> written = last_write_ticks(path);
      if (!written) continue;
      if (!is_older_than(now_(), *written, max_age_)) continue;
      delete_log_file(runtime_, path, [self = shared_from_this()] {
        ++self->count_;
        self->next();
      });
      return;
    }
  }

  std::size_t count() const noexcept { return count_; }

 private:
  net::Runtime& runtime_;
  std::vector<std::filesystem::path> paths_;
  Duration max_age_;
  Clock now_;
  std::size_t index_ = 0;
  std::size_t count_ = 0;
};

}  // namespace

std::size_t prune_logs(const Uploader& uploader, const std::filesystem::path& folder, Duration max_age,
                       const Clock& now) {
  auto built = net::Runtime::build();
  if (!built) {
    print_line(stderr, "Warning: failed to build async runtime for log pruning: " + built.error().text + "\n");
    return 0;
  }
  std::unique_ptr<net::Runtime> runtime = std::move(*built);

  auto listed = list_log_files(uploader, folder);
  if (!listed) {
    print_line(stderr,
               "Warning: failed to read log directory " + display_path(folder) + ": " + listed.error().text + "\n");
    return 0;
  }
  auto task = std::make_shared<PruneTask>(*runtime, std::move(*listed), max_age, now ? now : Clock(system_time_ticks));
  task->next();
  runtime->run();
  const std::size_t count = task->count();
  task.reset();
  return count;
}

}  // namespace logging
