// One upload pass: every file posted at once on the pass's runtime thread.
#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include "events/src/logging.hpp"
#include "inheritable_thread_local/src/fatal.hpp"
#include "installer/logging/src/net/https_client.hpp"
#include "installer/logging/src/net/multipart.hpp"
#include "installer/logging/src/uploader.hpp"
#include "installer/logging/src/uploader_url.hpp"

namespace logging {

namespace {

std::chrono::steady_clock::duration to_steady(Duration d) {
  // Far beyond any real limit, and safe from overflow.
  constexpr std::uint64_t kMaxSecs = 100ull * 365 * 24 * 3600;
  if (d.secs >= kMaxSecs) return std::chrono::seconds(kMaxSecs);
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::seconds(d.secs) +
                                                                          std::chrono::nanoseconds(d.nanos));
}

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
#ifdef _WIN32
    name_ = events::wide_to_utf8_lossy(path_.filename().native());
#else
    name_ = path_.filename().native();
#endif
  }
  FileUpload(const FileUpload&) = delete;
  FileUpload& operator=(const FileUpload&) = delete;

  bool finished() const noexcept { return state_ == State::Finished; }

  void start() {
    state_ = State::Reading;
    pass_.runtime.blocking([path = path_] { return read_whole_file(path); },
                           [this](std::optional<std::variant<std::string, IoError>> read) { on_read(std::move(read)); });
  }

 private:
  enum class State { Created, Reading, Requesting, ReadingBody, Reporting, Finished };

  void on_read(std::optional<std::variant<std::string, IoError>> read) {
    if (!read) return report(ReadLogFile{path_, IoError{"background task failed"}});
    if (auto* error = std::get_if<IoError>(&*read)) return report(ReadLogFile{path_, std::move(*error)});
    std::string contents = std::move(std::get<std::string>(*read));
    std::string body =
        net::multipart_body(pass_.uploader.updater_id, name_, contents, pass_.uploader.boundary);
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
    report(RequestTimeout{pass_.uploader.request_timeout});
  }

  void on_done(net::Outcome outcome) {
    if (state_ != State::Requesting && state_ != State::ReadingBody) return;
    timer_.cancel();
    if (auto* error = std::get_if<net::Error>(&outcome)) return report(HttpTransport{std::move(*error)});
    const std::uint16_t status = std::get<net::Response>(outcome).status;
    if (static_cast<std::uint16_t>(status - 200) < 100) return report(UploadSuccess{status});
    report(HttpStatus{status});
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

// Ascending by components, which for paths of one folder is the file names'
// UTF-8 bytes.
bool path_less(const std::filesystem::path& a, const std::filesystem::path& b) {
  auto ai = a.begin();
  auto bi = b.begin();
  for (; ai != a.end() && bi != b.end(); ++ai, ++bi) {
#ifdef _WIN32
    const std::string as = events::wide_to_utf8_lossy(ai->native());
    const std::string bs = events::wide_to_utf8_lossy(bi->native());
#else
    const std::string& as = ai->native();
    const std::string& bs = bi->native();
#endif
    if (as != bs) return as < bs;
  }
  return ai == a.end() && bi != b.end();
}

}  // namespace

std::variant<std::size_t, UploadError> upload_logs(const Uploader& uploader, const std::filesystem::path& folder) {
  auto listed = list_log_files(uploader, folder);
  if (auto* error = std::get_if<IoError>(&listed)) return ReadDirectory{folder, std::move(*error)};
  std::vector<std::filesystem::path> paths = std::move(std::get<0>(listed));
  std::stable_sort(paths.begin(), paths.end(), path_less);
  if (paths.size() > uploader.max_files) paths.resize(uploader.max_files);

  auto built = net::Runtime::build();
  if (auto* error = std::get_if<net::IoError>(&built)) return RuntimeBuild{std::move(*error)};
  std::unique_ptr<net::Runtime> runtime = std::move(std::get<0>(built));

  auto parsed = parse_upload_url(uploader.upload_url);
  if (auto* phrase = std::get_if<std::string>(&parsed)) return InvalidUploadUrl{std::move(*phrase)};
  const net::Target target = std::move(std::get<net::Target>(parsed));

  auto header = content_type_value(uploader.boundary);
  if (auto* error = std::get_if<UploadError>(&header)) return std::move(*error);
  const std::string content_type = std::move(std::get<std::string>(header));

  {
    net::ClientOptions options;
    options.body_time_limit = std::chrono::ceil<std::chrono::milliseconds>(to_steady(uploader.body_time_limit));
    net::HttpsClient client(*runtime, options);
    PassContext pass{uploader, *runtime, client};
    std::vector<std::unique_ptr<FileUpload>> uploads;
    uploads.reserve(paths.size());
    for (auto& path : paths) uploads.push_back(std::make_unique<FileUpload>(pass, std::move(path), target, content_type));
    for (auto& upload : uploads) upload->start();
    runtime->run();
    for (const auto& upload : uploads) {
      if (!upload->finished()) itl::fatal("an upload task was left unfinished when its pass ended");
    }
    // The tasks go before the client, the client before the runtime.
    uploads.clear();
  }
  return paths.size();
}

}  // namespace logging
