#pragma once
// The two log-upload passes after the install: prune old files, upload the
// rest, print every outcome and delete what the endpoint accepted.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "installer/logging/src/uploader.hpp"

namespace installer {

// File names of the two passes: installer logs, then trace files.
inline constexpr std::string_view kInstallerLogPattern = R"(^\d+-[0-9a-f]{4}-[0-9a-f]{8}$)";
inline constexpr std::string_view kTraceFilePattern = R"(^tvl_trace_\d+-[0-9a-f]{4}-[0-9a-f]{8}$)";

// Files older than this are deleted before a pass uploads.
inline constexpr logging::Duration kMaxLogAge{604800, 0};

// Overrides for tests; the installer passes none.
struct LogUploadSettings {
  std::optional<std::string> upload_url;
  std::optional<logging::Duration> request_timeout;
};

// The uploader's callback: prints the outcome and deletes an accepted file.
class OnFileUploaded {
 public:
  explicit OnFileUploaded(std::filesystem::path folder) : folder_(std::move(folder)) {}
  std::unique_ptr<logging::UploadTask> operator()(std::string_view file_name, logging::UploadOutcome outcome) const;

 private:
  std::filesystem::path folder_;
};

// One pass over `folder` for the files whose names match `pattern`. Reports
// on stdout and stderr only; never fails.
void run_log_upload(const std::filesystem::path& folder, std::string_view updater_id, std::string_view pattern,
                    const LogUploadSettings& settings = {});

}  // namespace installer
