#include "installer/logging/src/writer.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "events/src/quoted.hpp"

namespace logging {

// ---- Names ----------------------------------------------------------------------

namespace {

void append_hex(std::string& out, std::uint32_t value, int digits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (int i = digits - 1; i >= 0; --i) out += kDigits[(value >> (4 * i)) & 0xF];
}

std::uint32_t unix_time_low32() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch).count();
  // A clock before 1970 gives a negative count; its low 32 bits still name the file.
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(seconds));
}

}  // namespace

std::string make_suffix(std::uint8_t first, std::uint8_t second, std::uint32_t unix_time) {
  std::string suffix;
  suffix.reserve(13);
  append_hex(suffix, first, 2);
  append_hex(suffix, second, 2);
  suffix += '-';
  append_hex(suffix, unix_time, 8);
  return suffix;
}

std::string closed_file_name(std::string_view prefix, std::uint64_t n, std::string_view suffix) {
  std::string name(prefix);
  name += std::to_string(n);
  name += '-';
  name += suffix;
  return name;
}

std::string open_file_name(std::string_view prefix, std::uint64_t n, std::string_view suffix) {
  return "~" + closed_file_name(prefix, n, suffix);
}

std::optional<OpenNameParts> parse_open_name(std::string_view name) {
  constexpr std::size_t kSuffix = 13;
  if (!name.starts_with('~') || name.size() < 1 + 1 + 1 + kSuffix) return std::nullopt;
  const std::string_view suffix = name.substr(name.size() - kSuffix);
  std::string_view rest = name.substr(1, name.size() - 1 - kSuffix);
  if (!rest.ends_with('-')) return std::nullopt;
  rest.remove_suffix(1);
  std::size_t digits = 0;
  while (digits < rest.size() && rest[rest.size() - 1 - digits] >= '0' && rest[rest.size() - 1 - digits] <= '9') {
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  return OpenNameParts{std::string(rest.substr(0, rest.size() - digits)), std::string(suffix)};
}

// ---- Files -----------------------------------------------------------------------

base::Result<LogFile, base::OsError> create_log_file(const std::filesystem::path& folder, std::string_view prefix) {
  const auto random = platform::random_bytes();
  return create_log_file_with_suffix(folder, prefix, make_suffix(random[0], random[1], unix_time_low32()));
}

base::Result<LogFile, base::OsError> create_log_file_with_suffix(const std::filesystem::path& folder,
                                                                 std::string_view prefix, std::string suffix) {
  for (std::uint64_t n = 1;; ++n) {
    std::filesystem::path path = folder / open_file_name(prefix, n, suffix);
    auto created = platform::create_new(path);
    if (created) {
      return LogFile{folder, std::string(prefix), std::move(suffix), std::move(path), std::move(*created), 0};
    }
    if (!platform::is_name_taken(created.error())) return base::unexpected(created.error());
  }
}

base::Result<void, base::OsError> finalize_log_file(LogFile file) {
  file.handle.reset();
  std::filesystem::path target;
  for (std::uint64_t m = 1;; ++m) {
    target = file.folder / closed_file_name(file.prefix, m, file.suffix);
    if (!platform::entry_exists(target)) break;
  }
  return platform::rename_replacing(file.open_path, target);
}

base::Result<void, base::OsError> append_to_log_file(LogFile& file, std::span<const std::uint8_t> bytes) {
  auto written = platform::write_all(file.handle, bytes);
  if (written) {
    file.bytes_written += bytes.size();
  } else if (!platform::truncate_to(file.handle, file.bytes_written)) {
    file.torn = true;
  }
  return written;
}

std::string to_log_debug(const base::OsError& error) {
  return "Os { code: " + std::to_string(static_cast<std::uint32_t>(error.code)) +
         ", message: " + events::quoted(base::os_error_text(error)) + " }";
}

void report_stderr(std::string_view context, std::string_view text) {
  std::string line;
  line.reserve(context.size() + text.size() + 1);
  line += context;
  line += text;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// ---- Compressor --------------------------------------------------------------------

std::string to_log_text(const CompressError& error) {
  switch (error.zlib_code) {
    case Z_MEM_ERROR:
      return "out of memory in the deflate compressor";
    case Z_STREAM_ERROR:
      return "inconsistent deflate stream state";
    case Z_BUF_ERROR:
      return "deflate made no progress";
    default:
      return "deflate failed with zlib code " + std::to_string(error.zlib_code);
  }
}

std::string to_log_debug(const CompressError& error) {
  return "Compress { zlib_code: " + std::to_string(error.zlib_code) +
         ", message: " + events::quoted(to_log_text(error)) + " }";
}

// An 8 KiB buffer in front of a level-6 zlib stream whose output collects in memory.
class Compressor {
 public:
  Compressor() {
    out_.reserve(kStreamBytes);
    init_status_ = deflateInit(&z_, 6);
  }
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;
  ~Compressor() {
    if (init_status_ == Z_OK) deflateEnd(&z_);
  }

  base::Result<void, CompressError> write(std::span<const std::uint8_t> bytes) {
    if (buffered_ + bytes.size() > kCompressBuffer) {
      if (auto drained = drain_buffer(); !drained) return drained;
    }
    if (bytes.size() >= kCompressBuffer) return deflate_bytes(bytes, Z_NO_FLUSH);
    std::memcpy(buffer_->data() + buffered_, bytes.data(), bytes.size());
    buffered_ += bytes.size();
    return {};
  }

  // Bytes waiting in the buffer plus compressed bytes put out for this stream.
  std::size_t pending() const noexcept { return buffered_ + out_.size(); }
  // Nothing written since the stream began.
  bool untouched() const noexcept { return buffered_ == 0 && z_.total_in == 0; }

  // Hands over the buffer, ends the stream and gives its bytes.
  base::Result<std::vector<std::uint8_t>, CompressError> finish() {
    if (auto drained = drain_buffer(); !drained) return base::unexpected(drained.error());
    if (auto ended = deflate_bytes({}, Z_FINISH); !ended) return base::unexpected(ended.error());
    return std::move(out_);
  }

 private:
  base::Result<void, CompressError> drain_buffer() {
    if (buffered_ == 0) return {};
    auto deflated = deflate_bytes(std::span(buffer_->data(), buffered_), Z_NO_FLUSH);
    buffered_ = 0;
    return deflated;
  }

  base::Result<void, CompressError> deflate_bytes(std::span<const std::uint8_t> bytes, int flush) {
    if (init_status_ != Z_OK) return base::unexpected(CompressError{init_status_});
    z_.next_in = const_cast<Bytef*>(bytes.data());
    z_.avail_in = static_cast<uInt>(bytes.size());
    for (;;) {
      z_.next_out = scratch_.data();
      z_.avail_out = static_cast<uInt>(scratch_.size());
      const int status = deflate(&z_, flush);
      if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
        return base::unexpected(CompressError{status});
      }
      const std::size_t produced = scratch_.size() - z_.avail_out;
      out_.insert(out_.end(), scratch_.data(), scratch_.data() + produced);
      if (flush == Z_FINISH) {
        if (status == Z_STREAM_END) return {};
        if (status == Z_BUF_ERROR && produced == 0) return base::unexpected(CompressError{status});
      } else if (z_.avail_in == 0 && z_.avail_out != 0) {
        return {};
      }
    }
  }

  z_stream z_{};
  int init_status_ = Z_OK;
  std::unique_ptr<std::array<std::uint8_t, kCompressBuffer>> buffer_ =
      std::make_unique<std::array<std::uint8_t, kCompressBuffer>>();
  std::size_t buffered_ = 0;
  std::vector<std::uint8_t> out_;
  std::array<std::uint8_t, 16384> scratch_;
};

// ---- LogWriter -----------------------------------------------------------------------

namespace {
constexpr std::string_view kWriteFailed = "installer logging: failed to write to compressor: ";
constexpr std::string_view kFinishFailed = "installer logging: failed to finish compressed buffer: ";
constexpr std::string_view kAppendFailed = "installer logging: failed to append to log file: ";
constexpr std::string_view kFinalizeFailed = "installer logging: failed to finalize log file: ";
}  // namespace

LogWriter::LogWriter(std::filesystem::path folder, FlushFlag flush_flag, FlushCallback on_flush)
    : folder_(std::move(folder)),
      compressor_(std::make_unique<Compressor>()),
      flush_flag_(std::move(flush_flag)),
      on_flush_(std::move(on_flush)) {}

LogWriter::~LogWriter() { finalize(); }

base::Result<void, CompressError> LogWriter::write(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const auto chunk = bytes.first(std::min(bytes.size(), kStreamBytes));
    bytes = bytes.subspan(chunk.size());
    if (auto written = compressor_->write(chunk); !written) {
      report_stderr(kWriteFailed, to_log_text(written.error()));
      return written;
    }
    if (flush_flag_->load(std::memory_order_relaxed)) {
      flush_flag_->store(false, std::memory_order_relaxed);
      flush_stream();
    } else if (compressor_->pending() > kStreamBytes) {
      flush_stream();
    }
  }
  return {};
}

void LogWriter::flush_stream() {
  if (compressor_->untouched()) {
    if (on_flush_) on_flush_();
    return;
  }
  const auto finished = std::exchange(compressor_, nullptr)->finish();
  if (!finished) {
    report_stderr(kFinishFailed, to_log_text(finished.error()));
    compressor_ = std::make_unique<Compressor>();
    return;
  }
  if (!finished->empty()) append_stream(*finished);
  compressor_ = std::make_unique<Compressor>();
  if (on_flush_) on_flush_();
}

void LogWriter::append_stream(std::span<const std::uint8_t> stream) {
  if (file_ && must_rotate(*file_, stream.size())) {
    LogFile full = std::move(*file_);
    file_.reset();
    if (auto finalized = finalize_log_file(std::move(full)); !finalized) {
      report_stderr(kAppendFailed, base::os_error_text(finalized.error()));
      return;
    }
  }
  if (!file_) {
    auto created = create_log_file(folder_, "");
    if (!created) {
      report_stderr(kAppendFailed, base::os_error_text(created.error()));
      return;
    }
    file_.emplace(std::move(*created));
  }
  if (auto appended = append_to_log_file(*file_, stream); !appended) {
    report_stderr(kAppendFailed, base::os_error_text(appended.error()));
  }
}

void LogWriter::finalize() {
  flush_stream();
  if (!file_) return;
  LogFile last = std::move(*file_);
  file_.reset();
  if (auto finalized = finalize_log_file(std::move(last)); !finalized) {
    report_stderr(kFinalizeFailed, base::os_error_text(finalized.error()));
  }
}

}  // namespace logging
