#pragma once
// The Windows side of the trace channel: the named section and events, the
// worker thread TVL_TRACE_INGESTOR and the TraceIngestor handle that owns it.
#include <windows.h>

#include "installer/logging/src/handle_windows.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "inheritable_thread_local/src/thread.hpp"
#include "installer/logging/src/drain.hpp"
#include "installer/logging/src/tarvelo_trace_ingestor.hpp"

namespace logging {

// Owner of a mapped view of a section.
class MappedView {
 public:
  MappedView() = default;
  explicit MappedView(void* base) noexcept : base_(base) {}
  MappedView(MappedView&& other) noexcept : base_(std::exchange(other.base_, nullptr)) {}
  MappedView& operator=(MappedView&& other) noexcept {
    if (this != &other) {
      reset();
      base_ = std::exchange(other.base_, nullptr);
    }
    return *this;
  }
  MappedView(const MappedView&) = delete;
  MappedView& operator=(const MappedView&) = delete;
  ~MappedView() { reset(); }

  std::uint8_t* data() const noexcept { return static_cast<std::uint8_t*>(base_); }
  void reset() noexcept {
    if (base_) UnmapViewOfFile(std::exchange(base_, nullptr));
  }

 private:
  void* base_ = nullptr;
};

// The shutdown event, shared by the starter and the worker.
using SharedEvent = std::shared_ptr<const UniqueHandle>;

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
  UniqueHandle buffer_ready;
  UniqueHandle data_ready;
  UniqueHandle section;
  MappedView view;
};

// A last-error code as an HRESULT: codes above 0 get the failure bit and the
// Win32 facility over their low 16 bits; 0 and negative values stay.
std::int32_t hresult_from_last_error(DWORD code) noexcept;
// "<message> (0xXXXXXXXX)", the message being the thread's COM error
// description when there is one, else the system's; "0xXXXXXXXX" alone when
// the message is empty.
std::string hresult_error_text(std::int32_t hresult);

// Creates a new auto-reset, non-signalled event; an existing one is error 183.
std::variant<UniqueHandle, OsError> create_named_event(const std::wstring& name);

// Creates the section, its view and the two events, each of them new.
std::variant<TraceWorkerState, LoggingError> open_shared_buffer(const std::filesystem::path& folder,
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
  static std::variant<TraceIngestor, LoggingError> start(const std::filesystem::path& folder);
  static std::variant<TraceIngestor, LoggingError> start(const std::filesystem::path& folder,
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
  static std::variant<TraceIngestor, LoggingError> start_with(const std::filesystem::path& folder,
                                                              const TraceChannelNames& names, Hooks hooks);
  // True once the worker's body is over, within `limit`.
  bool worker_ended_within(DWORD limit_ms) const;

  SharedEvent shutdown_;
  std::optional<itl::NamedThread> worker_;
  std::shared_ptr<TraceWorkerEnd> end_;
};

}  // namespace logging
