#include "installer/logging/src/uploader.hpp"

#include <type_traits>
#include <utility>

#include "base/src/utf.hpp"
#include "installer/logging/src/net/multipart.hpp"

#ifndef TARVELO_LOG_HOST
#define TARVELO_LOG_HOST "logs.tarvelo.invalid"
#endif

namespace logging {

namespace {

// Integer part, then the fraction digits that are not zero at the end.
std::string fmt_decimal(std::uint64_t integer, std::uint32_t fraction, std::uint32_t divisor) {
  std::string out = std::to_string(integer);
  if (fraction == 0) return out;
  out += '.';
  while (fraction > 0 && divisor > 0) {
    out += static_cast<char>('0' + fraction / divisor);
    fraction %= divisor;
    divisor /= 10;
  }
  return out;
}

}  // namespace

std::string fmt_duration(Duration d) {
  if (d.secs > 0) return fmt_decimal(d.secs, d.nanos, 100'000'000) + "s";
  if (d.nanos >= 1'000'000) return fmt_decimal(d.nanos / 1'000'000, d.nanos % 1'000'000, 100'000) + "ms";
  if (d.nanos >= 1'000) return fmt_decimal(d.nanos / 1'000, d.nanos % 1'000, 100) + "\xC2\xB5s";
  return std::to_string(d.nanos) + "ns";
}

std::string display_path(const std::filesystem::path& path) { return base::path_to_utf8_lossy(path); }

std::string to_log_text(const UploadError& error) {
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, ReadDirectory>) {
          return "failed to read directory " + display_path(e.folder) + ": " + e.error.text;
        } else if constexpr (std::is_same_v<E, ReadLogFile>) {
          return "failed to read log file " + display_path(e.path) + ": " + e.error.text;
        } else if constexpr (std::is_same_v<E, InvalidFilenameRegex>) {
          return "invalid filename regex: " + e.compiler_error;
        } else if constexpr (std::is_same_v<E, InvalidUploadUrl>) {
          return "invalid upload url: " + e.parser_error;
        } else if constexpr (std::is_same_v<E, RuntimeBuild>) {
          return "failed to build async runtime: " + e.error.text;
        } else if constexpr (std::is_same_v<E, HttpTransport>) {
          return "http transport error: " + net::to_log_text(e.error);
        } else if constexpr (std::is_same_v<E, RequestTimeout>) {
          return "upload request timed out after " + fmt_duration(e.limit);
        } else if constexpr (std::is_same_v<E, HttpStatus>) {
          return "http status " + std::to_string(e.status);
        } else {
          static_assert(std::is_same_v<E, InvalidHeaderValue>);
          return "invalid header value: " + e.reason;
        }
      },
      error);
}

std::string default_upload_url() { return std::string("https://") + TARVELO_LOG_HOST + "/installer/log"; }

base::Result<UploaderBuilder, UploadError> new_uploader_builder(std::string updater_id, std::string_view pattern) {
  UploaderBuilder builder;
  try {
    builder.filename_regex = std::regex(pattern.begin(), pattern.end(), std::regex::ECMAScript);
  } catch (const std::regex_error& e) {
    return base::unexpected(UploadError{InvalidFilenameRegex{e.what()}});
  }
  builder.updater_id = std::move(updater_id);
  return builder;
}

void set_upload_callback(UploaderBuilder& builder, UploadCallback callback) {
  builder.upload_callback = std::move(callback);
}

base::Result<Uploader, UploadError> build_uploader(UploaderBuilder builder) {
  Uploader uploader;
  uploader.updater_id = std::move(builder.updater_id);
  uploader.upload_url = builder.upload_url ? std::move(*builder.upload_url) : default_upload_url();
  uploader.boundary = builder.boundary ? std::move(*builder.boundary) : net::make_boundary();
  uploader.request_timeout = builder.request_timeout;
  uploader.body_time_limit = builder.body_time_limit;
  uploader.filename_regex = std::move(builder.filename_regex);
  uploader.max_files = builder.max_files;
  uploader.upload_callback = std::move(builder.upload_callback);
  return uploader;
}

bool name_matches(const Uploader& uploader, std::string_view name) {
  try {
    return std::regex_search(name.begin(), name.end(), uploader.filename_regex);
  } catch (const std::regex_error&) {
    // Only the matcher's own limits end up here; such a name is not ours.
    return false;
  }
}

base::Result<std::vector<std::filesystem::path>, IoError> list_log_files(const Uploader& uploader,
                                                                         const std::filesystem::path& folder) {
  return list_plain_files(folder, [&](std::string_view name) { return name_matches(uploader, name); });
}

std::filesystem::path join_listed(const std::filesystem::path& folder, const std::filesystem::path& name) {
  return folder / name;
}

base::Result<std::string, UploadError> content_type_value(std::string_view boundary) {
  std::string value = "multipart/form-data; boundary=";
  value += boundary;
  for (const char c : value) {
    const auto b = static_cast<unsigned char>(c);
    const bool allowed = b == 0x09 || (b >= 0x20 && b != 0x7F);
    if (!allowed) return base::unexpected(UploadError{InvalidHeaderValue{}});
  }
  return value;
}

}  // namespace logging
