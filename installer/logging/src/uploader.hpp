#pragma once
// The log uploader: its settings, its errors, the listing of the files one
// pass works on, and the pass itself.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/src/result.hpp"
#include "installer/logging/src/net/error.hpp"
#include "installer/logging/src/net/runtime.hpp"

namespace logging {

// ---- Durations ----------------------------------------------------------------

struct Duration {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;  // below 1,000,000,000
  friend bool operator==(const Duration&, const Duration&) = default;
};

// Short form: "60s", "1.5s", "250ms", "1.5µs", "7ns".
std::string fmt_duration(Duration d);

// ---- Errors -------------------------------------------------------------------

using IoError = net::IoError;

struct ReadDirectory {
  std::filesystem::path folder;
  IoError error;
};
struct ReadLogFile {
  std::filesystem::path path;
  IoError error;
};
struct InvalidFilenameRegex {
  std::string compiler_error;
};
struct InvalidUploadUrl {
  std::string parser_error;
};
struct RuntimeBuild {
  IoError error;
};
struct HttpTransport {
  net::Error error;
};
struct RequestTimeout {
  Duration limit;
};
struct HttpStatus {
  std::uint16_t status = 0;
};
struct InvalidHeaderValue {
  std::string reason = "failed to parse header value";
};

// Kinds in declaration order; index() is the kind's number.
using UploadError = std::variant<ReadDirectory, ReadLogFile, InvalidFilenameRegex, InvalidUploadUrl, RuntimeBuild,
                                 HttpTransport, RequestTimeout, HttpStatus, InvalidHeaderValue>;

std::string to_log_text(const UploadError& error);

// A path for messages, ill-formed UTF-16 shown as U+FFFD.
std::string display_path(const std::filesystem::path& path);

// ---- Callback -----------------------------------------------------------------

// A file's outcome: its 2xx status, or why it was not accepted.
struct UploadSuccess {
  std::uint16_t status = 0;
};
using UploadOutcome = base::Result<UploadSuccess, UploadError>;

// Asynchronous work that runs on the pass's runtime and calls `done` exactly
// once, on the runtime's thread, when it has finished.
class UploadTask {
 public:
  virtual ~UploadTask() = default;
  virtual void start(net::Runtime& runtime, std::function<void()> done) = 0;
};

// Called on the pass's thread with a file's name (no folder) and its outcome;
// the file's upload ends once the returned task (if any) has finished.
using UploadCallback = std::function<std::unique_ptr<UploadTask>(std::string_view file_name, UploadOutcome outcome)>;

// ---- Settings -----------------------------------------------------------------

inline constexpr Duration kDefaultRequestTimeout{60, 0};
// From the response head to the end of its body.
inline constexpr Duration kDefaultBodyTimeLimit{60, 0};
inline constexpr std::size_t kDefaultMaxFiles = 10;

// The URL every request of an uploader goes to unless a test sets another.
std::string default_upload_url();

struct UploaderBuilder {
  std::string updater_id;
  std::optional<std::string> upload_url;
  std::optional<std::string> boundary;
  Duration request_timeout = kDefaultRequestTimeout;
  Duration body_time_limit = kDefaultBodyTimeLimit;
  std::regex filename_regex;
  std::size_t max_files = kDefaultMaxFiles;
  std::optional<UploadCallback> upload_callback;

  // Test settings.
  UploaderBuilder& set_upload_url(std::string url) {
    upload_url = std::move(url);
    return *this;
  }
  UploaderBuilder& set_boundary(std::string value) {
    boundary = std::move(value);
    return *this;
  }
  UploaderBuilder& set_request_timeout(Duration limit) {
    request_timeout = limit;
    return *this;
  }
  UploaderBuilder& set_body_time_limit(Duration limit) {
    body_time_limit = limit;
    return *this;
  }
};

struct Uploader {
  std::string updater_id;
  std::string upload_url;
  std::string boundary;
  Duration request_timeout;
  Duration body_time_limit = kDefaultBodyTimeLimit;
  std::regex filename_regex;
  std::size_t max_files = kDefaultMaxFiles;
  std::optional<UploadCallback> upload_callback;
};

// Compiles the pattern (ECMAScript syntax, searched within names).
base::Result<UploaderBuilder, UploadError> new_uploader_builder(std::string updater_id, std::string_view pattern);
void set_upload_callback(UploaderBuilder& builder, UploadCallback callback);
// Fills in the default URL and a fresh boundary where none was set.
base::Result<Uploader, UploadError> build_uploader(UploaderBuilder builder);

// Whether `name` holds a match of the uploader's pattern.
bool name_matches(const Uploader& uploader, std::string_view name);

// Whether a directory entry with these attributes and reparse tag counts as a
// plain file: not a folder, not a link or junction (name surrogate).
constexpr bool is_plain_file_entry(std::uint32_t attributes, std::uint32_t reparse_tag) noexcept {
  constexpr std::uint32_t kDirectory = 0x10;
  constexpr std::uint32_t kReparsePoint = 0x400;
  constexpr std::uint32_t kNameSurrogate = 0x20000000;
  if (attributes & kDirectory) return false;
  return !((attributes & kReparsePoint) && (reparse_tag & kNameSurrogate));
}

// `folder` joined with `name`: a backslash between them unless the folder
// already ends in a separator.
std::filesystem::path join_listed(const std::filesystem::path& folder, const std::filesystem::path& name);

// "multipart/form-data; boundary=" and the boundary, or InvalidHeaderValue when
// a byte is not allowed in a header value.
base::Result<std::string, UploadError> content_type_value(std::string_view boundary);

// ---- Listing, reading, upload ---------------------------------------------------

// The whole file.
base::Result<std::string, IoError> read_whole_file(const std::filesystem::path& path);

#ifdef _WIN32
// The path as the file APIs get it: from 248 units on, in the "\\?\" form
// that lifts the MAX_PATH limit; shorter paths unchanged.
std::wstring long_path(const std::filesystem::path& path);
#endif

// The plain files of `folder` whose names `keep` accepts, in the order the system lists them.
base::Result<std::vector<std::filesystem::path>, IoError> list_plain_files(
    const std::filesystem::path& folder, const std::function<bool(std::string_view name)>& keep);
// The plain files of `folder` whose names match.
base::Result<std::vector<std::filesystem::path>, IoError> list_log_files(const Uploader& uploader,
                                                                         const std::filesystem::path& folder);

// The files one pass posts: the first max_files matching files, ascending by
// the UTF-8 bytes of their names.
base::Result<std::vector<std::filesystem::path>, UploadError> choose_upload_files(const Uploader& uploader,
                                                                                  const std::filesystem::path& folder);

// One pass: the first max_files matching files by name, each posted on its
// own; returns how many were posted, whatever their outcomes.
base::Result<std::size_t, UploadError> upload_logs(const Uploader& uploader, const std::filesystem::path& folder);

}  // namespace logging
