#include "installer/installer/src/upload_passes.hpp"

#include <cstdio>
#include <utility>
#include <variant>

#include "installer/logging/src/prune.hpp"

namespace installer {

namespace {

// What one call of the callback returns: the outcome's line, and the
// deletion after a success.
class FileUploadedTask final : public logging::UploadTask {
 public:
  FileUploadedTask(std::string name, std::filesystem::path path, logging::UploadOutcome outcome)
      : name_(std::move(name)), path_(std::move(path)), outcome_(std::move(outcome)) {}

  void start(net::Runtime& runtime, std::function<void()> done) override {
    if (const auto* success = std::get_if<logging::UploadSuccess>(&outcome_)) {
      logging::print_line(stdout, "Upload succeeded for " + name_ + ": " + std::to_string(success->status) + "\n");
      logging::delete_log_file(runtime, path_, std::move(done));
      return;
    }
    const auto& error = std::get<logging::UploadError>(outcome_);
    logging::print_line(stdout, "Upload failed for " + name_ + ": " + logging::fmt_upload_error(error) + "\n");
    done();
  }

 private:
  std::string name_;
  std::filesystem::path path_;
  logging::UploadOutcome outcome_;
};

}  // namespace

std::unique_ptr<logging::UploadTask> OnFileUploaded::operator()(std::string_view file_name,
                                                               logging::UploadOutcome outcome) const {
  std::string name(file_name);
  std::filesystem::path path = logging::join_listed(folder_, std::filesystem::path(std::u8string(name.begin(), name.end())));
  return std::make_unique<FileUploadedTask>(std::move(name), std::move(path), std::move(outcome));
}

void run_log_upload(const std::filesystem::path& folder, std::string_view updater_id, std::string_view pattern,
                    const LogUploadSettings& settings) {
  OnFileUploaded callback(folder);
  auto builder = logging::new_uploader_builder(std::string(updater_id), pattern);
  if (auto* error = std::get_if<logging::UploadError>(&builder)) {
    logging::print_line(stderr, "Warning: failed to build log uploader: " + logging::fmt_upload_error(*error) + "\n");
    return;
  }
  auto& settings_in = std::get<logging::UploaderBuilder>(builder);
  logging::set_upload_callback(settings_in, std::move(callback));
  if (settings.upload_url) settings_in.set_upload_url(*settings.upload_url);
  if (settings.request_timeout) settings_in.set_request_timeout(*settings.request_timeout);
  auto built = logging::build_uploader(std::move(settings_in));
  if (auto* error = std::get_if<logging::UploadError>(&built)) {
    logging::print_line(stderr, "Warning: failed to build log uploader: " + logging::fmt_upload_error(*error) + "\n");
    return;
  }
  const logging::Uploader& uploader = std::get<logging::Uploader>(built);

  // A killed run's files are still under their open names.
  (void)logging::recover_stale_files(uploader, folder);
  const std::size_t pruned = logging::prune_logs(uploader, folder, kMaxLogAge);
  logging::print_line(stdout, "Number of files pruned: " + std::to_string(pruned) + "\n");

  auto uploaded = logging::upload_logs(uploader, folder);
  if (auto* count = std::get_if<std::size_t>(&uploaded)) {
    logging::print_line(stdout, "Number of files uploaded: " + std::to_string(*count) + "\n");
  } else {
    logging::print_line(stderr, "Warning: failed to upload logs: " +
                                    logging::fmt_upload_error(std::get<logging::UploadError>(uploaded)) + "\n");
  }
}

}  // namespace installer
