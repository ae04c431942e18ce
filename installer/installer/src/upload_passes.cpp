/*
 * Runs one log-upload pass over a folder. It builds an uploader for the updater id and file-name
 * pattern, installs OnFileUploaded as its per-file callback and applies any overrides from
 * LogUploadSettings. It then recovers stale files, prunes old ones and uploads the rest. For each
 * uploaded file the callback returns a FileUploadedTask, which the uploader starts with its
 * runtime and a done continuation. After a success the task hands done on to the deletion; after a
 * failure it calls done itself. Every build or upload failure is printed as a warning and the pass
 * simply returns.
 */
#include "installer/installer/src/upload_passes.hpp"

#include <cstdio>
#include <utility>

#include "installer/logging/src/prune.hpp"

namespace installer {

namespace {

// What one call of the callback returns: the outcome's line, and the
// deletion after a success.
class FileUploadedTask final : public logging::UploadTask {
 public:
  FileUploadedTask(std::string name, std::filesystem::path path, logging::UploadOutcome outcome)
      : name_(std::move(name)), path_(std::move(path)), outcome_(std::move(outcome)) {}

  // The outcome tests true on success. The deletion then owns done and must finish the task, so
  // done is not also called here.
  void start(net::Runtime& runtime, std::function<void()> done) override {
    if (outcome_) {
      logging::print_line(stdout, "Upload succeeded for " + name_ + ": " + std::to_string(outcome_->status) + "\n");
      logging::delete_log_file(runtime, path_, std::move(done));
      return;
    }
    logging::print_line(stdout, "Upload failed for " + name_ + ": " + logging::to_log_text(outcome_.error()) + "\n");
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
  // The name's bytes go through std::u8string, so the path is built from them as UTF-8 rather than
  // through the narrow native encoding.
  std::filesystem::path path = logging::join_listed(folder_, std::filesystem::path(std::u8string(name.begin(), name.end())));
  return std::make_unique<FileUploadedTask>(std::move(name), std::move(path), std::move(outcome));
}

void run_log_upload(const std::filesystem::path& folder, std::string_view updater_id, std::string_view pattern,
                    const LogUploadSettings& settings) {
  OnFileUploaded callback(folder);
  auto builder = logging::new_uploader_builder(std::string(updater_id), pattern);
  if (!builder) {
    logging::print_line(stderr,
                        "Warning: failed to build log uploader: " + logging::to_log_text(builder.error()) + "\n");
    return;
  }
  // The builder is moved into build_uploader below, so this reference must not be used after that
  // call.
  logging::UploaderBuilder& settings_in = *builder;
  logging::set_upload_callback(settings_in, std::move(callback));
  if (settings.upload_url) settings_in.set_upload_url(*settings.upload_url);
  if (settings.request_timeout) settings_in.set_request_timeout(*settings.request_timeout);
  const auto built = logging::build_uploader(std::move(settings_in));
  if (!built) {
    logging::print_line(stderr, "Warning: failed to build log uploader: " + logging::to_log_text(built.error()) + "\n");
    return;
  }
  const logging::Uploader& uploader = *built;

  // A killed run's files are still under their open names.
  (void)logging::recover_stale_files(uploader, folder);
  // Pruning runs before the upload, so a file older than kMaxLogAge is never sent.
  const std::size_t pruned = logging::prune_logs(uploader, folder, kMaxLogAge);
  logging::print_line(stdout, "Number of files pruned: " + std::to_string(pruned) + "\n");

  // A failed upload is reported on stderr, but the pass still ends normally.
  const auto uploaded = logging::upload_logs(uploader, folder);
  if (uploaded) {
    logging::print_line(stdout, "Number of files uploaded: " + std::to_string(*uploaded) + "\n");
  } else {
    logging::print_line(stderr, "Warning: failed to upload logs: " + logging::to_log_text(uploaded.error()) + "\n");
  }
}

}  // namespace installer
