#pragma once
// The Windows side of the trace channel: the named section and events, the
// worker thread TVL_TRACE_INGESTOR and the TraceIngestor handle that owns it.
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/src/handle_windows.hpp"
#include "base/src/os_error.hpp"
#include "base/src/result.hpp"
#include "inheritable_thread_local/src/thread.hpp"
#include "installer/logging/src/drain.hpp"
#include "installer/logging/src/tarvelo_trace_ingestor.hpp"

namespace logging {

// The shutdown event, shared by the starter and the worker.
using SharedEvent = std::shared_ptr<const base::UniqueHandle>;

// Names of the channel's objects; the setup opens them by these names.
struct TraceChannelNames {
  std::wstring buffer = L"ZARERU_BUFFER";
  std::wstring buffer_ready = L"ZARERU_BUFFER_READY";
  std::wstring data_ready = L"ZARERU_DATA_READY";
};

inline constexpr std::string_view kCreateShutdownEventContext = "create trace ingestor shutdown event";
inline constexpr std::string_view kStartWorkerContext = "start trace ingestor worker thread";
inline constexpr std::string_view kCreateMappingContext = "create ZARERU file mapping";
inline constexpr std::string_view kMapViewContext = "map ZARERU shared-memory view";
inline constexpr std::string_view kCreateDataReadyContext = "create ZARERU data-ready event";
inline constexpr std::string_view kCreateBufferReadyContext = "create ZARERU buffer-ready event";

// What the worker owns. Members are declared so that, if the worker unwinds,
// the owners still close everything; the normal release is release_worker_state.
struct TraceWorkerState {
  TraceFiles files;
  SharedEvent shutdown;
  base::UniqueHandle buffer_ready;
  base::UniqueHandle data_ready;
  base::UniqueHandle section;
  base::UniqueMappedView view;

  // The channel's 4096 bytes.
  std::uint8_t* buffer() const noexcept { return static_cast<std::uint8_t*>(view.get()); }
};

// Creates a new auto-reset, non-signalled event; an existing one is error 183.
base::Result<base::UniqueHandle, base::OsError> create_named_event(const std::wstring& name);

// Creates the section, its view and the two events, each of them new.
base::Result<TraceWorkerState, LoggingError> open_shared_buffer(const std::filesystem::path& folder,
                                                                const TraceChannelNames& names, SharedEvent shutdown);

// Sets the buffer-ready event; false after logging the failure.
bool signal_buffer_ready(HANDLE buffer_ready);

// The worker's loop: takes records until the shutdown event is set or the
// channel fails.
void run_worker(TraceWorkerState& state);

// Closes the channel objects, then finishes the current trace file.
void release_worker_state(TraceWorkerState& state);

// Finishes the current trace file, if any, logging a failure.
void finalize_trace_log(TraceWorkerState& state);

struct TraceIngestorTestAccess;
struct TraceWorkerEnd;

// The running ingestor. Releasing it stops the worker; by then the current
// trace file carries its finished name.
class TraceIngestor {
 public:
  // Creates the channel and starts the worker; returns once the worker has
  // reported its set-up.
  static base::Result<TraceIngestor, LoggingError> start(const std::filesystem::path& folder);
  static base::Result<TraceIngestor, LoggingError> start(const std::filesystem::path& folder,
                                                         const TraceChannelNames& names);

  TraceIngestor(TraceIngestor&& other) noexcept;
  TraceIngestor& operator=(TraceIngestor&& other) noexcept;
  TraceIngestor(const TraceIngestor&) = delete;
  TraceIngestor& operator=(const TraceIngestor&) = delete;
  ~TraceIngestor();

  // Signals the worker and waits for it. If the signal cannot be set, the
  // worker is waited for at most kAbandonAfterMs and otherwise left running
  // until the process ends, so the stop never hangs.
  void stop();

  static constexpr DWORD kAbandonAfterMs = 2000;

 private:
  struct Hooks {
    std::function<void(TraceWorkerState&)> after_open;
    std::function<void(TraceWorkerState&)> before_release;
  };
  friend struct TraceIngestorTestAccess;

  TraceIngestor(SharedEvent shutdown, itl::NamedThread worker, std::shared_ptr<TraceWorkerEnd> end);
  static base::Result<TraceIngestor, LoggingError> start_with(const std::filesystem::path& folder,
                                                              const TraceChannelNames& names, Hooks hooks);
  // True once the worker's body is over, within `limit`.
  bool worker_ended_within(DWORD limit_ms) const;

  SharedEvent shutdown_;
  std::optional<itl::NamedThread> worker_;
  std::shared_ptr<TraceWorkerEnd> end_;
};

}  // namespace logging
