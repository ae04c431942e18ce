#pragma once
// The installer logger: records go through a bounded queue to the
// INSTALLER_LOGGER thread, which formats them as lines for the LogWriter.
// A thread that logs never waits for formatting, compression or the disk.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/src/os_error.hpp"
#include "base/src/result.hpp"
#include "events/src/logging.hpp"
#include "events/src/platform.hpp"
#include "inheritable_thread_local/src/thread.hpp"
#include "installer/logging/src/writer.hpp"

namespace logging {

// ---- LoggingError -------------------------------------------------------------

// Why logging or the trace ingestor could not start.
struct LoggingError {
  enum class Kind { FailedOperation, WorkerExited };

  Kind kind = Kind::FailedOperation;
  std::string context;  // what failed, for FailedOperation
  base::OsError os;     // its OS error, for FailedOperation

  static LoggingError failed(std::string_view context, base::OsError error) {
    return LoggingError{Kind::FailedOperation, std::string(context), error};
  }
  static LoggingError worker_exited() { return LoggingError{Kind::WorkerExited, {}, {}}; }
};

inline constexpr std::string_view kCreateLogDirContext = "create installer log directory";
inline constexpr std::string_view kWorkerExitedText = "trace ingestor worker exited before startup completed";

// "<context>: <OS error text>", or the worker-exited text.
std::string to_log_text(const LoggingError& error);

// ---- The drain chain -------------------------------------------------------------

// A queued record, owning every text it needs.
struct QueuedRecord {
  events::Level level = events::Level::Info;
  events::CallSite site;  // its texts are the build's static strings
  std::string message;
  std::vector<std::pair<std::string, std::string>> pairs;  // the logger's, then the record's
};

class RecordChannel;

// The sending side of the bounded queue plus the drop counter.
class AsyncDrain {
 public:
  explicit AsyncDrain(std::shared_ptr<RecordChannel> channel) : channel_(std::move(channel)) {}
  // Queues the record without waiting, preceded by the overflow report when
  // records were dropped before.
  void send(const events::Record& record, const events::PairList& logger_pairs);
  // Returns once the logger thread has put every record queued before the
  // call into a finished stream on disk, or has ended.
  void flush();

 private:
  std::shared_ptr<RecordChannel> channel_;
  std::atomic<std::size_t> dropped_{0};
};

class LevelFilterDrain final : public events::Drain {
 public:
  LevelFilterDrain(std::uint8_t max_level, std::shared_ptr<AsyncDrain> async)
      : max_level_(max_level), async_(std::move(async)) {}
  void log(const events::Record& record, const events::PairList& logger_pairs) override;
  bool is_enabled(events::Level level) const override { return level != events::Level::Trace; }
  void flush() override { async_->flush(); }

 private:
  std::uint8_t max_level_;  // exclusive bound on the level index
  std::shared_ptr<AsyncDrain> async_;
};

class FlushableDrain final : public events::Drain {
 public:
  FlushableDrain(events::LoggerHandle inner, FlushFlag flag) : inner_(std::move(inner)), flag_(std::move(flag)) {}
  void log(const events::Record& record, const events::PairList& logger_pairs) override {
    inner_.drain->log(record, logger_pairs);
  }
  bool is_enabled(events::Level level) const override { return level != events::Level::Trace; }
  // Makes the logger thread end its current compressed stream at the next record.
  void request_flush();
  // Waits until the records logged so far are in a finished stream on disk.
  void flush() override { inner_.drain->flush(); }

 private:
  events::LoggerHandle inner_;
  FlushFlag flag_;
};

// ---- InstallerLogging ----------------------------------------------------------------

// Owns the logger thread. Dropping it writes every queued record, closes and
// renames the current log file, and ends the thread.
class InstallerLogging {
 public:
  InstallerLogging(std::shared_ptr<RecordChannel> channel, itl::NamedThread thread, events::LoggerHandle logger);
  InstallerLogging(InstallerLogging&&) noexcept = default;
  InstallerLogging& operator=(InstallerLogging&& other) noexcept;
  InstallerLogging(const InstallerLogging&) = delete;
  InstallerLogging& operator=(const InstallerLogging&) = delete;
  ~InstallerLogging() { shutdown(); }

  // The logger whose drain is the FlushableDrain; copy it into a LOGGER slot.
  const events::LoggerHandle& logger() const noexcept { return logger_; }
  FlushableDrain& flushable() const noexcept { return static_cast<FlushableDrain&>(*logger_.drain); }

  // For tests: messages waiting in the queue.
  std::size_t queued_messages() const noexcept;

 private:
  void shutdown() noexcept;

  std::shared_ptr<RecordChannel> channel_;
  itl::NamedThread thread_;
  events::LoggerHandle logger_;
};

inline constexpr std::size_t kChannelCapacity = 4096;
inline constexpr std::size_t kLineBuffer = 1024;

// Creates the log folder and starts INSTALLER_LOGGER. Records whose level
// index is not below `max_level` are dropped; `on_flush` runs on the logger
// thread after each stream.
base::Result<InstallerLogging, LoggingError> init_logging(const std::filesystem::path& dir, std::uint8_t max_level,
                                                          FlushCallback on_flush = {});

// The log-file line of a record (exposed for formatting tests).
std::string format_log_line(const QueuedRecord& record, const events::LocalTime& time);

namespace platform {
// The local time for log lines. Converts to local time once a second and
// adds the milliseconds, so reading it costs little more than the system
// clock. Used by one thread.
class LocalClock {
 public:
  events::LocalTime now();

 private:
  std::int64_t second_ = -1;
  events::LocalTime cached_{};
};
}  // namespace platform

}  // namespace logging
