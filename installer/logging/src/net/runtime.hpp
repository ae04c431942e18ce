#pragma once
// The asynchronous runtime of one upload or pruning pass: an Asio io_context
// that runs on the thread calling run(), plus a small pool of blocking
// threads for file reads, deletions and host-name lookups.
//
//   auto built = net::Runtime::build();            // the runtime or an IoError
//   net::Runtime& rt = **built;
//   rt.blocking([] { return read_file(...); },      // runs on a pool thread
//               [](base::Result<Bytes, net::JobError> r) { ... });
//                                                    // runs on the io thread;
//                                                    // JobError: the job threw
//   rt.run();   // returns when no handler, timer, socket operation or
//               // blocking job is left
//
// Destroying the runtime joins the pool threads: jobs still queued are
// dropped without running and their completions are never called. Destroy
// everything that uses io() (clients, timers) before the runtime.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include "base/src/result.hpp"
#include "inheritable_thread_local/src/thread.hpp"

namespace net {

// An I/O error reduced to its text (for a system error: the system's
// message, " (os error ", the code, ")").
struct IoError {
  std::string text;
  friend bool operator==(const IoError&, const IoError&) = default;
};

inline std::string to_log_text(const IoError& error) { return error.text; }

// A blocking job that ended by an exception instead of returning.
struct JobError {
  friend bool operator==(const JobError&, const JobError&) = default;
};

inline std::string to_log_text(const JobError&) { return "background task failed"; }

class Runtime {
 public:
  static constexpr std::size_t kDefaultBlockingThreads = 4;

  // Builds the io_context; pool threads start on demand.
  static base::Result<std::unique_ptr<Runtime>, IoError> build(
      std::size_t max_blocking_threads = kDefaultBlockingThreads);

  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ~Runtime();

  asio::io_context& io() noexcept { return io_; }

  // Runs `fn` on a pool thread, then `done(base::Result<R, JobError>)` on
  // the io thread, R being what fn returns; JobError when fn ended by an
  // exception. The pending job counts as work, so run() waits for it.
  template <class Fn, class Done>
  void blocking(Fn fn, Done done) {
    using R = std::invoke_result_t<Fn&>;
    struct Job final : JobBase {
      Job(Fn f, Done d, asio::io_context& io)
          : fn(std::move(f)), done(std::move(d)), guard(asio::make_work_guard(io)) {}
      base::Result<R, JobError> call() {
        try {
          return fn();
        } catch (const std::exception&) {
          return base::unexpected(JobError{});
        }
      }
      void run() override {
        base::Result<R, JobError> result = call();
        auto executor = guard.get_executor();
        asio::post(executor, [d = std::move(done), r = std::move(result), g = std::move(guard)]() mutable {
          d(std::move(r));
        });
      }
      Fn fn;
      Done done;
      asio::executor_work_guard<asio::io_context::executor_type> guard;
    };
    enqueue(std::make_unique<Job>(std::move(fn), std::move(done), io_));
  }

  // Runs the io_context on the calling thread until it runs out of work.
  void run();

 private:
  struct JobBase {
    virtual ~JobBase() = default;
    virtual void run() = 0;
  };

  explicit Runtime(std::size_t max_blocking_threads);
  void enqueue(std::unique_ptr<JobBase> job);
  void worker();

  asio::io_context io_{1};
  // Pool state; declared after io_ so the threads are joined before it goes.
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::unique_ptr<JobBase>> queue_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
  std::size_t max_threads_;
  std::vector<itl::NamedThread> threads_;
};

}  // namespace net
