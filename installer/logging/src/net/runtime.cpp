/*
 * Implements the blocking pool. enqueue pushes a job onto a mutex-guarded queue and starts a
 * worker only when none is idle and the cap allows. Each worker pops jobs and runs them outside
 * the lock. The destructor sets stopping_, takes the queue and joins every worker.
 */
#include "installer/logging/src/net/runtime.hpp"

#include <asio/system_error.hpp>

#include "base/src/os_error.hpp"

namespace net {

base::Result<std::unique_ptr<Runtime>, IoError> Runtime::build(std::size_t max_blocking_threads) {
  try {
    // A cap of zero becomes 1, so queued jobs always get a thread.
    return std::unique_ptr<Runtime>(new Runtime(max_blocking_threads == 0 ? 1 : max_blocking_threads));
  } catch (const asio::system_error& e) {
    return base::unexpected(IoError{base::os_error_text(base::OsError{e.code().value()})});
  }
}

Runtime::Runtime(std::size_t max_blocking_threads) : max_threads_(max_blocking_threads) {}

Runtime::~Runtime() {
  std::deque<std::unique_ptr<JobBase>> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Queued jobs are moved out and destroyed without running, after the join.
    dropped.swap(queue_);
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
  // `dropped` goes here, before io_: its work guards still refer to it.
}

void Runtime::enqueue(std::unique_ptr<JobBase> job) {
  std::unique_lock lock(mutex_);
  queue_.push_back(std::move(job));
  // A freshly started thread finds the job itself, so no notification is needed.
  if (idle_ == 0 && threads_.size() < max_threads_) {
    threads_.emplace_back("blocking", [this] { worker(); });
    return;
  }
  lock.unlock();
  wake_.notify_one();
}

void Runtime::worker() {
  std::unique_lock lock(mutex_);
  while (true) {
    ++idle_;
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (stopping_) return;
    auto job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    job->run();
    // The job is destroyed before the lock is taken again.
    job.reset();
    lock.lock();
  }
}

void Runtime::run() {
  // restart lets run be called again after an earlier run returned for lack of work.
  io_.restart();
  io_.run();
}

}  // namespace net
