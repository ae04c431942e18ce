// One upload pass: the files it takes and the checks before any is read; the
// posting itself is in uploader_pass_<platform>.cpp.
#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>

#include "base/src/utf.hpp"
#include "installer/logging/src/uploader.hpp"
#include "installer/logging/src/uploader_pass.hpp"
#include "installer/logging/src/uploader_url.hpp"

namespace logging {

namespace pass {

std::chrono::steady_clock::duration to_steady(Duration d) {
  // Far beyond any real limit, and safe from overflow.
  constexpr std::uint64_t kMaxSecs = 100ull * 365 * 24 * 3600;
  if (d.secs >= kMaxSecs) return std::chrono::seconds(kMaxSecs);
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::seconds(d.secs) +
                                                                          std::chrono::nanoseconds(d.nanos));
}

}  // namespace pass

namespace {

// Ascending by components, which for paths of one folder is the file names'
// UTF-8 bytes.
bool path_less(const std::filesystem::path& a, const std::filesystem::path& b) {
  auto ai = a.begin();
  auto bi = b.begin();
  for (; ai != a.end() && bi != b.end(); ++ai, ++bi) {
    const std::string as = base::path_to_utf8_lossy(*ai);
    const std::string bs = base::path_to_utf8_lossy(*bi);
    if (as != bs) return as < bs;
  }
  return ai == a.end() && bi != b.end();
}

}  // namespace

base::Result<std::vector<std::filesystem::path>, UploadError> choose_upload_files(const Uploader& uploader,
                                                                                  const std::filesystem::path& folder) {
  auto listed = list_log_files(uploader, folder);
  if (!listed) return base::unexpected(UploadError{ReadDirectory{folder, std::move(listed.error())}});
  std::vector<std::filesystem::path> paths = std::move(*listed);
  std::stable_sort(paths.begin(), paths.end(), path_less);
  if (paths.size() > uploader.max_files) paths.resize(uploader.max_files);
  return paths;
}

base::Result<std::size_t, UploadError> upload_logs(const Uploader& uploader, const std::filesystem::path& folder) {
  auto chosen = choose_upload_files(uploader, folder);
  if (!chosen) return base::unexpected(std::move(chosen.error()));
  std::vector<std::filesystem::path> paths = std::move(*chosen);

  auto built = net::Runtime::build();
  if (!built) return base::unexpected(UploadError{RuntimeBuild{std::move(built.error())}});
  std::unique_ptr<net::Runtime> runtime = std::move(*built);

  auto parsed = parse_upload_url(uploader.upload_url);
  if (!parsed) return base::unexpected(UploadError{InvalidUploadUrl{std::move(parsed.error().phrase)}});
  const net::Target target = std::move(*parsed);

  auto header = content_type_value(uploader.boundary);
  if (!header) return base::unexpected(std::move(header.error()));
  const std::string content_type = std::move(*header);

  const std::size_t count = paths.size();
  pass::post_files(uploader, *runtime, std::move(paths), target, content_type);
  return count;
}

}  // namespace logging
