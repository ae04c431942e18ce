// The files of one pass posted at once over the HTTPS client, on the pass's
// runtime thread.
#include <chrono>
#include <memory>
#include <utility>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include "base/src/utf.hpp"
#include "inheritable_thread_local/src/fatal.hpp"
#include "installer/logging/src/net/https_client.hpp"
#include "installer/logging/src/net/multipart.hpp"
#include "installer/logging/src/uploader_pass.hpp"

namespace logging::pass {

namespace {

// What every file of a pass shares.
struct PassContext {
  const Uploader& uploader;
  net::Runtime& runtime;
  net::HttpsClient& client;
};

// The upload of one file: read, post under the deadline, report, await the
// callback's task. Lives until the pass ends.
class FileUpload {
 public:
  FileUpload(PassContext& pass, std::filesystem::path path, net::Target target, std::string content_type)
      : pass_(pass),
        path_(std::move(path)),
        target_(std::move(target)),
        content_type_(std::move(content_type)),
        timer_(pass.runtime.io()) {
    if (!path_.has_filename()) itl::fatal("directory entry must have a filename");
    name_ = base::path_to_utf8_lossy(path_.filename());
  }
  FileUpload(const FileUpload&) = delete;
  FileUpload& operator=(const FileUpload&) = delete;

  bool finished() const noexcept { return state_ == State::Finished; }

  void start() {
    state_ = State::Reading;
    pass_.runtime.blocking([path = path_] { return read_whole_file(path); },
                           [this](base::Result<base::Result<std::string, IoError>, net::JobError> read) {
                             on_read(std::move(read));
                           });
  }

 private:
  enum class State { Created, Reading, Requesting, ReadingBody, Reporting, Finished };

  void on_read(base::Result<base::Result<std::string, IoError>, net::JobError> read) {
    if (!read) return report(failed(ReadLogFile{path_, IoError{to_log_text(read.error())}}));
    if (!*read) return report(failed(ReadLogFile{path_, std::move(read->error())}));
    std::string contents = std::move(**read);
    std::string body = net::multipart_body(pass_.uploader.updater_id, name_, contents, pass_.uploader.boundary);
    contents = std::string();

    state_ = State::Requesting;
    timer_.expires_after(to_steady(pass_.uploader.request_timeout));
    timer_.async_wait([this](const std::error_code& ec) {
      if (ec) return;
      // Let completions already queued for this wake-up run first: a head that
      // is ready when the deadline passes counts as received.
      asio::post(pass_.runtime.io(), [this] { on_deadline(); });
    });
    exchange_ = pass_.client.post(
        target_, content_type_, std::move(body),
        [this](std::uint16_t) {
          if (state_ != State::Requesting) return;
          state_ = State::ReadingBody;
          timer_.cancel();
        },
        [this](net::Outcome outcome) { on_done(std::move(outcome)); });
  }

  void on_deadline() {
    if (state_ != State::Requesting) return;
    exchange_.abandon();
    report(failed(RequestTimeout{pass_.uploader.request_timeout}));
  }

  void on_done(net::Outcome outcome) {
    if (state_ != State::Requesting && state_ != State::ReadingBody) return;
    timer_.cancel();
    if (!outcome) return report(failed(HttpTransport{std::move(outcome.error())}));
    const std::uint16_t status = outcome->status;
    if (static_cast<std::uint16_t>(status - 200) < 100) return report(UploadSuccess{status});
    report(failed(HttpStatus{status}));
  }

  void report(UploadOutcome outcome) {
    state_ = State::Reporting;
    if (!pass_.uploader.upload_callback) return finish();
    callback_task_ = (*pass_.uploader.upload_callback)(name_, std::move(outcome));
    if (!callback_task_) return finish();
    callback_task_->start(pass_.runtime, [this] { finish(); });
  }

  void finish() { state_ = State::Finished; }

  PassContext& pass_;
  std::filesystem::path path_;
  std::string name_;
  net::Target target_;
  std::string content_type_;
  asio::steady_timer timer_;
  net::Exchange exchange_;
  std::unique_ptr<UploadTask> callback_task_;
  State state_ = State::Created;
};

}  // namespace

void post_files(const Uploader& uploader, net::Runtime& runtime, std::vector<std::filesystem::path> paths,
                const net::Target& target, const std::string& content_type) {
  net::ClientOptions options;
  options.body_time_limit = std::chrono::ceil<std::chrono::milliseconds>(to_steady(uploader.body_time_limit));
  net::HttpsClient client(runtime, options);
  PassContext pass{uploader, runtime, client};
  std::vector<std::unique_ptr<FileUpload>> uploads;
  uploads.reserve(paths.size());
  for (auto& path : paths) uploads.push_back(std::make_unique<FileUpload>(pass, std::move(path), target, content_type));
  for (auto& upload : uploads) upload->start();
  runtime.run();
  for (const auto& upload : uploads) {
    if (!upload->finished()) itl::fatal("an upload task was left unfinished when its pass ended");
  }
  // The tasks go before the client, the client before the runtime.
  uploads.clear();
}

}  // namespace logging::pass
