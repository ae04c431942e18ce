// The portable build has no HTTPS client (the only one is Secure Channel's):
// each file of a pass ends as a connection that could not be set up, so that
// the rest of a pass (its file choice, callbacks and their tasks) runs and is
// tested on the host.
#include <memory>
#include <utility>

#include "base/src/utf.hpp"
#include "inheritable_thread_local/src/fatal.hpp"
#include "installer/logging/src/uploader_pass.hpp"

namespace logging::pass {

void post_files(const Uploader& uploader, net::Runtime& runtime, std::vector<std::filesystem::path> paths,
                const net::Target&, const std::string&) {
  std::vector<std::unique_ptr<UploadTask>> tasks;
  std::size_t unfinished = 0;
  for (const auto& path : paths) {
    if (!uploader.upload_callback) continue;
    const net::Error no_client{net::ErrorKind::Connect, "no HTTPS client in the portable build"};
    auto task = (*uploader.upload_callback)(base::path_to_utf8_lossy(path.filename()), failed(HttpTransport{no_client}));
    if (!task) continue;
    ++unfinished;
    task->start(runtime, [&unfinished] { --unfinished; });
    tasks.push_back(std::move(task));
  }
  runtime.run();
  if (unfinished != 0) itl::fatal("an upload task was left unfinished when its pass ended");
}

}  // namespace logging::pass
