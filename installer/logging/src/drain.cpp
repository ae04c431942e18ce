#include "installer/logging/src/drain.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>

#include "base/src/fs.hpp"
#include "base/src/utf.hpp"

namespace logging {
namespace {
constexpr std::string_view tarvelo_log_module = "logging::drain";
constexpr std::string_view kDrainError = "installer log drain error: ";
constexpr std::string_view kOverflowMessage = "logger dropped messages due to channel overflow";
constexpr std::string_view kFlushMessage = "Flushing installer log on request";
constexpr std::string_view kLoggerThreadName = "INSTALLER_LOGGER";
constexpr std::string_view kThreadContext = "create installer logger thread";
}  // namespace

std::string to_log_text(const LoggingError& error) {
  if (error.kind == LoggingError::Kind::WorkerExited) return std::string(kWorkerExitedText);
  std::string text = error.context;
  text += ": ";
  text += base::os_error_text(error.os);
  return text;
}

// ---- The channel ---------------------------------------------------------------------

// A queued message as it sits in its slot. Slots are reused and their texts
// keep their capacity, so in steady state neither side allocates.
struct SlotRecord {
  bool finish = false;
  bool flush = false;  // a flush marker
  events::Level level = events::Level::Info;
  events::CallSite site;
  std::string message;
  std::vector<std::pair<std::string, std::string>> pairs;  // the first pair_count are in use
  std::size_t pair_count = 0;
};

// Bounded multi-producer, single-consumer FIFO of 4096 messages. Sending never
// blocks: a slot is claimed with one compare-and-swap. The consumer polls and
// sleeps briefly when it finds nothing, so a steady trickle of records costs
// the sender no system call; it is woken early when the queue fills up or the
// finish signal arrives. A message stops counting against the capacity when
// the consumer takes it, and its slot is reused once it has been written.
class RecordChannel {
 public:
  enum class SendResult { Sent, Full, Closed };
  struct Taken {
    SlotRecord* record;
    std::size_t pos;
  };

  RecordChannel() : slots_(new Slot[kSlots]) {
    for (std::size_t i = 0; i < kSlots; ++i) slots_[i].sequence.store(i, std::memory_order_relaxed);
  }

  // Claims a slot and lets `fill` write the message into it.
  template <class Fill>
  SendResult try_send(Fill&& fill, std::size_t* claimed = nullptr) {
    if (closed_.load(std::memory_order_acquire)) return SendResult::Closed;
    std::size_t pos = enqueue_pos_.load(std::memory_order_relaxed);
    Slot* slot;
    for (;;) {
      const auto waiting = static_cast<std::intptr_t>(pos - dequeue_pos_.load(std::memory_order_acquire));
      if (waiting >= static_cast<std::intptr_t>(kChannelCapacity)) return SendResult::Full;
      slot = &slots_[pos & kMask];
      const std::size_t seq = slot->sequence.load(std::memory_order_acquire);
      const auto diff = static_cast<std::intptr_t>(seq) - static_cast<std::intptr_t>(pos);
      if (diff == 0) {
        if (enqueue_pos_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) break;
      } else if (diff < 0) {
        return SendResult::Full;
      } else {
        pos = enqueue_pos_.load(std::memory_order_relaxed);
      }
    }
    fill(slot->record);
    if (claimed) *claimed = pos;
    slot->sequence.store(pos + 1, std::memory_order_seq_cst);
    if (pos + 1 - dequeue_pos_.load(std::memory_order_relaxed) >= kWakeDepth &&
        sleeping_.load(std::memory_order_seq_cst)) {
      wake();
    }
    return SendResult::Sent;
  }

  // Queues the finish signal, waiting for room; false when the receiving side is gone.
  bool send_finish() {
    return send_waiting([](SlotRecord& r) { r.finish = true; });
  }

  // Queues a flush marker, waiting for room. Its ticket is its place in the
  // queue plus one, or 0 when the receiving side is gone.
  std::size_t send_flush() {
    std::size_t pos = 0;
    return send_waiting([](SlotRecord& r) { r.flush = true; }, &pos) ? pos + 1 : 0;
  }

  // The consumer has handled the marker it took: every message before it is
  // handled too, as they are taken in order.
  void mark_flushed(const Taken& marker) {
    std::lock_guard lock(flush_mutex_);
    flushed_ = marker.pos + 1;
    flushed_cv_.notify_all();
  }

  // Waits until the marker was handled or the receiving side is gone.
  void wait_flushed(std::size_t ticket) {
    std::unique_lock lock(flush_mutex_);
    flushed_cv_.wait(lock, [&] { return flushed_ >= ticket || closed_.load(std::memory_order_acquire); });
  }

  // Blocks until a message arrives (consumer only); hand it back with release().
  Taken take() {
    const std::size_t pos = dequeue_pos_.load(std::memory_order_relaxed);
    Slot& slot = slots_[pos & kMask];
    for (int idle = 0; slot.sequence.load(std::memory_order_acquire) != pos + 1; ++idle) {
      if (idle < 16) {
        std::this_thread::yield();
        continue;
      }
      std::unique_lock lock(wake_mutex_);
      sleeping_.store(true, std::memory_order_seq_cst);
      if (slot.sequence.load(std::memory_order_seq_cst) != pos + 1) wake_cv_.wait_for(lock, kPollInterval);
      sleeping_.store(false, std::memory_order_relaxed);
    }
    dequeue_pos_.store(pos + 1, std::memory_order_release);
    return Taken{&slot.record, pos};
  }

  void release(const Taken& taken) {
    SlotRecord& r = *taken.record;
    r.finish = false;
    r.flush = false;
    // A rare huge record does not keep its memory in the slot.
    if (r.message.capacity() > kKeptBytes) std::string().swap(r.message);
    if (r.pairs.size() > kKeptPairs) decltype(r.pairs)().swap(r.pairs);
    for (auto& [key, value] : r.pairs) {
      if (value.capacity() > kKeptBytes) std::string().swap(value);
    }
    slots_[taken.pos & kMask].sequence.store(taken.pos + kSlots, std::memory_order_release);
  }

  // The receiving side is released: later sends fail, and flush waiters return.
  void close() noexcept {
    closed_.store(true, std::memory_order_release);
    std::lock_guard lock(flush_mutex_);
    flushed_cv_.notify_all();
  }

  std::size_t queued() const noexcept {
    return enqueue_pos_.load(std::memory_order_acquire) - dequeue_pos_.load(std::memory_order_acquire);
  }

 private:
  // Twice the capacity: a taken message keeps its slot while it is written,
  // and the queue can still hold 4096 others.
  static constexpr std::size_t kSlots = 2 * kChannelCapacity;
  static constexpr std::size_t kMask = kSlots - 1;
  static_assert((kSlots & kMask) == 0);
  static constexpr std::size_t kWakeDepth = kChannelCapacity / 4;
  static constexpr auto kPollInterval = std::chrono::milliseconds(2);
  static constexpr std::size_t kKeptBytes = 4096;
  static constexpr std::size_t kKeptPairs = 64;

  struct Slot {
    std::atomic<std::size_t> sequence;
    SlotRecord record;
  };

  void wake() {
    std::lock_guard lock(wake_mutex_);
    wake_cv_.notify_one();
  }

  // Sends a message that must not be dropped: waits for room instead.
  template <class Fill>
  bool send_waiting(Fill&& fill, std::size_t* claimed = nullptr) {
    for (;;) {
      switch (try_send(fill, claimed)) {
        case SendResult::Sent:
          wake();
          return true;
        case SendResult::Closed:
          return false;
        case SendResult::Full:
          wake();
          std::this_thread::sleep_for(std::chrono::microseconds(200));
          break;
      }
    }
  }

  std::unique_ptr<Slot[]> slots_;
  alignas(64) std::atomic<std::size_t> enqueue_pos_{0};
  alignas(64) std::atomic<std::size_t> dequeue_pos_{0};
  alignas(64) std::atomic<bool> closed_{false};
  std::atomic<bool> sleeping_{false};
  std::mutex wake_mutex_;
  std::condition_variable wake_cv_;
  std::mutex flush_mutex_;
  std::condition_variable flushed_cv_;
  std::size_t flushed_ = 0;  // the ticket of the last marker handled
};

// ---- Sending ----------------------------------------------------------------------------

namespace {

// Copies the record into the slot, the logger's pairs first.
void fill_slot(SlotRecord& r, events::Level level, const events::CallSite& site, std::string_view message,
               const events::PairList& first, const events::PairList& second) {
  r.level = level;
  r.site = site;
  r.message.assign(message);
  const std::size_t count = first.size() + second.size();
  if (r.pairs.size() < count) r.pairs.resize(count);
  std::size_t i = 0;
  for (const events::PairList* list : {&first, &second}) {
    for (const events::Pair& p : *list) {
      r.pairs[i].first.assign(p.key);
      r.pairs[i].second.assign(p.value);
      ++i;
    }
  }
  r.pair_count = count;
}

}  // namespace

void AsyncDrain::send(const events::Record& record, const events::PairList& logger_pairs) {
  if (dropped_.load(std::memory_order_relaxed) > 0) {
    if (const std::size_t count = dropped_.exchange(0, std::memory_order_relaxed); count > 0) {
      const events::PairList report_pairs{events::kv("count", count)};
      const auto sent = channel_->try_send([&](SlotRecord& r) {
        fill_slot(r, events::Level::Error, EVENTS_CALL_SITE, kOverflowMessage, logger_pairs, report_pairs);
      });
      if (sent != RecordChannel::SendResult::Sent) dropped_.fetch_add(count + 1, std::memory_order_relaxed);
    }
  }
  const auto sent = channel_->try_send([&](SlotRecord& r) {
    fill_slot(r, record.level, record.site, record.message, logger_pairs, record.pairs);
  });
  if (sent != RecordChannel::SendResult::Sent) dropped_.fetch_add(1, std::memory_order_relaxed);
}

void AsyncDrain::flush() {
  if (const std::size_t ticket = channel_->send_flush()) channel_->wait_flushed(ticket);
}

void LevelFilterDrain::log(const events::Record& record, const events::PairList& logger_pairs) {
  if (static_cast<std::uint8_t>(record.level) >= max_level_) return;
  async_->send(record, logger_pairs);
}

void FlushableDrain::request_flush() {
  flag_->store(true, std::memory_order_relaxed);
  events::Record record{events::Level::Info, EVENTS_CALL_SITE, std::string(kFlushMessage), {}};
  inner_.drain->log(record, *inner_.pairs);
}

// ---- The logger thread ----------------------------------------------------------------------

namespace {

constexpr std::string_view kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// "%b %d %H:%M:%S%.3f", always 19 characters.
struct Timestamp {
  char text[19];
  explicit Timestamp(const events::LocalTime& t) {
    const std::string_view month = kMonths[(t.month >= 1 && t.month <= 12) ? t.month - 1 : 0];
    std::copy(month.begin(), month.end(), text);
    put(3, ' ');
    put_digits(4, t.day, 2);
    put(6, ' ');
    put_digits(7, t.hour, 2);
    put(9, ':');
    put_digits(10, t.minute, 2);
    put(12, ':');
    put_digits(13, t.second, 2);
    put(15, '.');
    put_digits(16, t.millisecond, 3);
  }
  std::string_view view() const { return {text, sizeof text}; }

 private:
  void put(int at, char c) { text[at] = c; }
  void put_digits(int at, int value, int digits) {
    for (int i = digits - 1; i >= 0; --i) {
      text[at + i] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
  }
};

struct RecordView {
  events::Level level;
  std::string_view message;
  std::span<const std::pair<std::string, std::string>> pairs;
};

// Hands a record's line to `sink` piece by piece; stops at the first failure.
template <class Sink>
auto write_line(Sink&& sink, const RecordView& record, const events::LocalTime& time)
    -> decltype(sink(std::string_view{})) {
  const Timestamp stamp(time);
  const std::string_view pieces[] = {stamp.view(), " ", events::level_short_name(record.level), " ", record.message};
  for (std::string_view piece : pieces) {
    if (auto taken = sink(piece); !taken) return taken;
  }
  bool first = record.message.empty();
  for (const auto& [key, value] : record.pairs) {
    if (!first) {
      if (auto taken = sink(", "); !taken) return taken;
    }
    first = false;
    for (std::string_view piece : {std::string_view(key), std::string_view(": "), std::string_view(value)}) {
      if (auto taken = sink(piece); !taken) return taken;
    }
  }
  return sink("\n");
}

// The 1024-byte line buffer in front of the LogWriter.
class LineBuffer {
 public:
  explicit LineBuffer(LogWriter& writer) : writer_(writer) {}

  base::Result<void, CompressError> write(std::string_view piece) {
    const std::size_t last_lf = piece.rfind('\n');
    if (last_lf == std::string_view::npos) return collect(piece);
    if (auto emptied = empty_into_writer(); !emptied) return emptied;
    if (auto written = writer_.write(piece.substr(0, last_lf + 1)); !written) return written;
    return collect(piece.substr(last_lf + 1));
  }

  base::Result<void, CompressError> empty_into_writer() {
    if (size_ == 0) return {};
    auto written = writer_.write(std::string_view(collected_.data(), size_));
    size_ = 0;
    return written;
  }

 private:
  base::Result<void, CompressError> collect(std::string_view piece) {
    if (size_ + piece.size() > kLineBuffer) {
      if (auto emptied = empty_into_writer(); !emptied) return emptied;
    }
    if (piece.size() >= kLineBuffer) return writer_.write(piece);
    // Most pieces are a few bytes: a plain loop beats a library call for them.
    char* out = collected_.data() + size_;
    for (char c : piece) *out++ = c;
    size_ += piece.size();
    return {};
  }

  LogWriter& writer_;
  std::array<char, kLineBuffer> collected_;
  std::size_t size_ = 0;
};

void logger_thread_loop(RecordChannel& channel, LogWriter& writer) {
  LineBuffer lines(writer);
  platform::LocalClock clock;
  for (;;) {
    const RecordChannel::Taken taken = channel.take();
    const SlotRecord& record = *taken.record;
    if (record.finish) {
      channel.release(taken);
      break;
    }
    if (record.flush) {
      channel.release(taken);
      // Line pieces never wait in the buffer past their record, so the stream holds them all.
      writer.flush_stream();
      channel.mark_flushed(taken);
      continue;
    }
    const RecordView view{record.level, record.message, std::span(record.pairs.data(), record.pair_count)};
    auto written = write_line([&](std::string_view piece) { return lines.write(piece); }, view, clock.now());
    channel.release(taken);
    auto emptied = lines.empty_into_writer();
    if (written) written = std::move(emptied);
    writer.flush();
    if (!written) report_stderr(kDrainError, to_log_debug(written.error()));
  }
  channel.close();
  // The remaining text goes into the last stream; a failure here has no one to tell.
  (void)lines.empty_into_writer();
}

}  // namespace

std::string format_log_line(const QueuedRecord& record, const events::LocalTime& time) {
  std::string line;
  (void)write_line(
      [&](std::string_view piece) -> base::Result<void, CompressError> {
        line += piece;
        return {};
      },
      RecordView{record.level, record.message, record.pairs}, time);
  return line;
}

// ---- InstallerLogging -------------------------------------------------------------------------

InstallerLogging::InstallerLogging(std::shared_ptr<RecordChannel> channel, itl::NamedThread thread,
                                   events::LoggerHandle logger)
    : channel_(std::move(channel)), thread_(std::move(thread)), logger_(std::move(logger)) {}

InstallerLogging& InstallerLogging::operator=(InstallerLogging&& other) noexcept {
  if (this != &other) {
    shutdown();
    channel_ = std::move(other.channel_);
    thread_ = std::move(other.thread_);
    logger_ = std::move(other.logger_);
  }
  return *this;
}

std::size_t InstallerLogging::queued_messages() const noexcept { return channel_ ? channel_->queued() : 0; }

void InstallerLogging::shutdown() noexcept {
  if (!channel_) return;
  channel_->send_finish();
  // A thread that ended by a fatal error has nothing more to give.
  if (thread_.joinable()) (void)thread_.join();
  channel_.reset();
  logger_ = {};
}

base::Result<InstallerLogging, LoggingError> init_logging(const std::filesystem::path& dir, std::uint8_t max_level,
                                                          FlushCallback on_flush) {
  if (auto made = base::create_dir_all(base::path_to_utf16(dir)); !made) {
    return base::unexpected(LoggingError::failed(kCreateLogDirContext, made.error().os));
  }
  auto flag = std::make_shared<std::atomic<bool>>(false);
  auto writer = std::make_shared<LogWriter>(dir, flag, std::move(on_flush));
  auto channel = std::make_shared<RecordChannel>();
  itl::NamedThread thread;
  try {
    thread = itl::NamedThread(std::string(kLoggerThreadName), [channel, writer = std::move(writer)]() mutable {
      struct CloseOnExit {
        RecordChannel& channel;
        ~CloseOnExit() { channel.close(); }
      } close_on_exit{*channel};
      logger_thread_loop(*channel, *writer);
      // Finishes the last stream and renames the file before the join returns.
      writer.reset();
    });
  } catch (const std::system_error&) {
#ifdef _WIN32
    constexpr std::int32_t kNoThread = 164;  // ERROR_MAX_THRDS_REACHED
#else
    constexpr std::int32_t kNoThread = EAGAIN;
#endif
    return base::unexpected(LoggingError::failed(kThreadContext, base::OsError{kNoThread}));
  }
  auto async = std::make_shared<AsyncDrain>(channel);
  events::LoggerHandle inner{std::make_shared<LevelFilterDrain>(max_level, std::move(async)),
                             std::make_shared<const events::PairList>()};
  events::LoggerHandle logger{std::make_shared<FlushableDrain>(std::move(inner), flag),
                              std::make_shared<const events::PairList>()};
  return InstallerLogging(std::move(channel), std::move(thread), std::move(logger));
}

}  // namespace logging
