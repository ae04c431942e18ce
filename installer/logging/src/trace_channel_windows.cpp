#include "installer/logging/src/trace_channel_windows.hpp"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>

#include "events/src/logging.hpp"

namespace logging {

namespace {

constexpr std::string_view tarvelo_log_module = "logging::tarvelo_trace_ingestor";

constexpr std::int32_t kAlreadyExists = ERROR_ALREADY_EXISTS;  // 183

// Error of a creation call: the HRESULT of the last error, shown as the OS
// error text of that (negative) code.
base::OsError hresult_os_error(DWORD last_error) {
  return base::OsError{base::hresult_from_win32(static_cast<std::int32_t>(last_error))};
}

// The text of a failed call's last error as an HRESULT, with the thread's COM
// error description when there is one.
std::string last_error_hresult_text(DWORD code) {
  return base::hresult_text(base::hresult_from_win32(static_cast<std::int32_t>(code)), base::ComErrorInfo::Take);
}

}  // namespace

base::Result<base::UniqueHandle, base::OsError> create_named_event(const std::wstring& name) {
  base::UniqueHandle event(CreateEventW(nullptr, FALSE, FALSE, name.c_str()));
  const DWORD code = GetLastError();
  if (!event) return base::unexpected(hresult_os_error(code));
  if (code == kAlreadyExists) return base::unexpected(base::OsError{kAlreadyExists});
  return event;
}

base::Result<TraceWorkerState, LoggingError> open_shared_buffer(const std::filesystem::path& folder,
                                                                const TraceChannelNames& names, SharedEvent shutdown) {
  // Each owner below closes what it holds if a later step fails, newest first.
  base::UniqueHandle section(
      CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kTraceBufferSize, names.buffer.c_str()));
  const DWORD code = GetLastError();
  if (!section) return base::unexpected(LoggingError::failed(kCreateMappingContext, hresult_os_error(code)));
  // Another process owns a channel of that name (a second installer).
  if (code == kAlreadyExists) {
    return base::unexpected(LoggingError::failed(kCreateMappingContext, base::OsError{kAlreadyExists}));
  }

  base::UniqueMappedView view(MapViewOfFile(section.get(), FILE_MAP_ALL_ACCESS, 0, 0, kTraceBufferSize));
  if (!view) return base::unexpected(LoggingError::failed(kMapViewContext, base::last_os_error()));

  auto data_ready = create_named_event(names.data_ready);
  if (!data_ready) return base::unexpected(LoggingError::failed(kCreateDataReadyContext, data_ready.error()));
  auto buffer_ready = create_named_event(names.buffer_ready);
  if (!buffer_ready) return base::unexpected(LoggingError::failed(kCreateBufferReadyContext, buffer_ready.error()));

  TraceWorkerState state;
  state.files.folder = folder;
  state.shutdown = std::move(shutdown);
  state.view = std::move(view);
  state.section = std::move(section);
  state.data_ready = std::move(*data_ready);
  state.buffer_ready = std::move(*buffer_ready);
  return state;
}

bool signal_buffer_ready(HANDLE buffer_ready) {
  if (SetEvent(buffer_ready)) return true;
  const DWORD code = GetLastError();
  EV_ERROR("[TraceIngestor] failed to signal buffer availability", events::kv("error", last_error_hresult_text(code)));
  return false;
}

void run_worker(TraceWorkerState& state) {
  EV_INFO("[TraceIngestor] worker started");
  if (!signal_buffer_ready(state.buffer_ready.get())) return;
  // Shutdown first: when both are set, shutdown wins.
  const std::array<HANDLE, 2> handles{state.shutdown->get(), state.data_ready.get()};
  for (;;) {
    const DWORD result = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, INFINITE);
    if (result == WAIT_OBJECT_0) break;
    if (result == WAIT_OBJECT_0 + 1) {
      // One copy, so a writer that breaks the protocol cannot change the
      // record while it is decoded.
      std::array<std::uint8_t, kTraceBufferSize> record;
      std::memcpy(record.data(), state.buffer(), record.size());
      const auto line = trace_line_from_buffer(record);
      if (line) {
        if (auto written = write_trace_line(state.files, *line); !written) {
          EV_ERROR("[TraceIngestor] failed to write trace record", events::kv("error", written.error()));
        }
      } else {
        EV_ERROR("[TraceIngestor] failed to read trace record", events::kv("error", line.error()));
      }
      std::memset(state.buffer(), 0, kTraceBufferSize);
      if (!signal_buffer_ready(state.buffer_ready.get())) break;
      continue;
    }
    if (result == WAIT_FAILED) {
      const DWORD code = GetLastError();
      EV_ERROR("[TraceIngestor] failed while waiting for trace data",
               events::kv("error", base::OsError{static_cast<std::int32_t>(code)}));
      break;
    }
    EV_ERROR("[TraceIngestor] received an unexpected wait result", events::kv("wait_result", result));
    break;
  }
  EV_INFO("[TraceIngestor] worker stopped");
}

namespace windows_files {
constexpr std::string_view tarvelo_log_module = "logging::windows";

void finalize(TraceFiles& files) {
  if (auto finished = finish_trace_file(files); !finished) {
    EV_ERROR("[TraceIngestor] failed to finalize trace log file", events::kv("error", finished.error()));
  }
}
}  // namespace windows_files

void finalize_trace_log(TraceWorkerState& state) { windows_files::finalize(state.files); }

void release_worker_state(TraceWorkerState& state) {
  state.view.reset();
  state.section.reset();
  state.data_ready.reset();
  state.buffer_ready.reset();
  state.shutdown.reset();
  finalize_trace_log(state);
}

// ---- Start and stop ---------------------------------------------------------------

namespace {

// The one-shot report from the worker to the starter: success, an error, or
// closed without a report when the worker ends before sending one.
struct StartReport {
  enum class State { Pending, Started, Failed, Closed };
  std::mutex mutex;
  std::condition_variable changed;
  State state = State::Pending;
  std::optional<LoggingError> error;
};

class ReportSender {
 public:
  explicit ReportSender(std::shared_ptr<StartReport> report) : report_(std::move(report)) {}
  ReportSender(ReportSender&&) noexcept = default;
  ReportSender& operator=(ReportSender&&) = delete;
  ~ReportSender() {
    if (report_) settle(StartReport::State::Closed, std::nullopt);
  }
  // True when the starter takes the report.
  bool send(StartReport::State state, std::optional<LoggingError> error) {
    return settle(state, std::move(error));
  }

 private:
  bool settle(StartReport::State state, std::optional<LoggingError> error) {
    std::lock_guard lock(report_->mutex);
    if (report_->state != StartReport::State::Pending) return false;
    report_->state = state;
    report_->error = std::move(error);
    report_->changed.notify_all();
    return true;
  }
  std::shared_ptr<StartReport> report_;
};

}  // namespace

// Set when the worker's body is over, however it ended.
struct TraceWorkerEnd {
  std::mutex mutex;
  std::condition_variable changed;
  bool ended = false;

  void mark() {
    std::lock_guard lock(mutex);
    ended = true;
    changed.notify_all();
  }
  bool wait_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [this] { return ended; });
  }
};

namespace {

struct EndMarker {
  std::shared_ptr<TraceWorkerEnd>& end;
  ~EndMarker() { end->mark(); }
};

}  // namespace

TraceIngestor::TraceIngestor(SharedEvent shutdown, itl::NamedThread worker, std::shared_ptr<TraceWorkerEnd> end)
    : shutdown_(std::move(shutdown)), worker_(std::move(worker)), end_(std::move(end)) {}

TraceIngestor::TraceIngestor(TraceIngestor&& other) noexcept
    : shutdown_(std::move(other.shutdown_)), worker_(std::exchange(other.worker_, std::nullopt)), end_(std::move(other.end_)) {}

TraceIngestor& TraceIngestor::operator=(TraceIngestor&& other) noexcept {
  if (this != &other) {
    stop();
    shutdown_ = std::move(other.shutdown_);
    worker_ = std::exchange(other.worker_, std::nullopt);
    end_ = std::move(other.end_);
  }
  return *this;
}

TraceIngestor::~TraceIngestor() {
  stop();
  shutdown_.reset();
}

base::Result<TraceIngestor, LoggingError> TraceIngestor::start(const std::filesystem::path& folder) {
  return start_with(folder, TraceChannelNames{}, Hooks{});
}

base::Result<TraceIngestor, LoggingError> TraceIngestor::start(const std::filesystem::path& folder,
                                                               const TraceChannelNames& names) {
  return start_with(folder, names, Hooks{});
}

base::Result<TraceIngestor, LoggingError> TraceIngestor::start_with(const std::filesystem::path& folder,
                                                                    const TraceChannelNames& names, Hooks hooks) {
  base::UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event) {
    return base::unexpected(LoggingError::failed(kCreateShutdownEventContext, hresult_os_error(GetLastError())));
  }
  SharedEvent shutdown = std::make_shared<const base::UniqueHandle>(std::move(event));

  auto report = std::make_shared<StartReport>();
  auto end = std::make_shared<TraceWorkerEnd>();
  std::optional<itl::NamedThread> worker;
  try {
    worker.emplace("TVL_TRACE_INGESTOR", [folder = std::filesystem::path(folder), names, worker_event = shutdown,
                                          sender = ReportSender(report), hooks = std::move(hooks), end]() mutable {
      EndMarker marker{end};
      auto opened = open_shared_buffer(folder, names, std::move(worker_event));
      if (!opened) {
        sender.send(StartReport::State::Failed, std::move(opened.error()));
        return;
      }
      TraceWorkerState& state = *opened;
      if (hooks.after_open) hooks.after_open(state);
      if (sender.send(StartReport::State::Started, std::nullopt)) run_worker(state);
      if (hooks.before_release) hooks.before_release(state);
      release_worker_state(state);
    });
  } catch (const std::system_error&) {
    return base::unexpected(LoggingError::failed(kStartWorkerContext, base::last_os_error()));
  }

  std::unique_lock lock(report->mutex);
  report->changed.wait(lock, [&] { return report->state != StartReport::State::Pending; });
  const StartReport::State state = report->state;
  std::optional<LoggingError> error = std::move(report->error);
  lock.unlock();

  if (state == StartReport::State::Started) return TraceIngestor(std::move(shutdown), std::move(*worker), std::move(end));
  // The worker ends on its own; how it ended changes nothing here.
  (void)worker->join();
  if (state == StartReport::State::Failed) return base::unexpected(std::move(*error));
  return base::unexpected(LoggingError::worker_exited());
}

bool TraceIngestor::worker_ended_within(DWORD limit_ms) const {
  return end_ && end_->wait_for(std::chrono::milliseconds(limit_ms));
}

void TraceIngestor::stop() {
  if (!shutdown_) return;
  bool signalled = true;
  if (!SetEvent(shutdown_->get())) {
    const DWORD code = GetLastError();
    EV_ERROR("[TraceIngestor] failed to signal shutdown", events::kv("error", last_error_hresult_text(code)));
    signalled = false;
  }
  if (!worker_) return;
  itl::NamedThread worker = std::move(*worker_);
  worker_.reset();
  if (!signalled && !worker_ended_within(kAbandonAfterMs)) {
    // The worker cannot learn of the stop. Give up its join handle rather
    // than hang the installer: it keeps the channel until the process ends.
    [[maybe_unused]] auto* abandoned = new itl::NamedThread(std::move(worker));
    return;
  }
  if (worker.join() == itl::ThreadEnding::Fatal) {
    EV_ERROR("[TraceIngestor] worker thread panicked during shutdown");
  }
}

}  // namespace logging
