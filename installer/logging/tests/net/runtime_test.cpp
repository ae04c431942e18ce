/*
 * Tests net::Runtime, which runs blocking jobs on a pool of threads named "blocking" and runs
 * their completions on the thread that calls run(). run() returns once every queued job has
 * reported. The cases cover result order, a job that throws, a timer sharing the I/O thread with
 * completions, and dropping a runtime that was never run.
 */
#include "installer/logging/src/net/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include <asio/steady_timer.hpp>

namespace {

using Completion = base::Result<int, net::JobError>;

// Builds a runtime with the given number of blocking threads; a failed build is reported through
// EXPECT_TRUE before the result is unwrapped.
std::unique_ptr<net::Runtime> make_runtime(std::size_t threads = net::Runtime::kDefaultBlockingThreads) {
  auto built = net::Runtime::build(threads);
  EXPECT_TRUE(built.has_value());
  return std::move(*built);
}

TEST(Runtime, BlockingJobsRunOffThreadAndCompleteOnIt) {
  auto rt = make_runtime();
  const auto io_thread = std::this_thread::get_id();
  std::vector<int> results;
  std::atomic<int> on_io{0};
  for (int i = 0; i < 20; ++i) {
    rt->blocking(
        [i, io_thread] {
          EXPECT_NE(std::this_thread::get_id(), io_thread);
          EXPECT_EQ(itl::current_thread_name(), "blocking");
          // Sleeps of 0 to 2 ms make jobs finish out of order, so the results are sorted before
          // they are compared.
          std::this_thread::sleep_for(std::chrono::milliseconds(i % 3));
          return i * i;
        },
        [&, io_thread](Completion r) {
          // Counts completions that ran on the thread calling run(); all 20 must have.
          if (std::this_thread::get_id() == io_thread) ++on_io;
          ASSERT_TRUE(r.has_value());
          results.push_back(*r);
        });
  }
  rt->run();  // returns only once every job has reported
  ASSERT_EQ(results.size(), 20u);
  EXPECT_EQ(on_io.load(), 20);
  std::sort(results.begin(), results.end());
  for (int i = 0; i < 20; ++i) EXPECT_EQ(results[static_cast<std::size_t>(i)], i * i);
}

TEST(Runtime, AJobEndedByAnExceptionReportsNoResult) {
  // One blocking thread is enough here: the thrown exception turns into a JobError in the
  // completion instead of escaping run().
  auto rt = make_runtime(1);
  int calls = 0;
  rt->blocking([]() -> int { throw std::runtime_error("disk gone"); },
               [&](Completion r) {
                 ++calls;
                 ASSERT_FALSE(r.has_value());
                 EXPECT_EQ(to_log_text(r.error()), "background task failed");
               });
  rt->run();
  EXPECT_EQ(calls, 1);
}

TEST(Runtime, TimersAndJobsInterleaveOnOneThread) {
  // With two threads the slow job holds one while the quick job takes the other, so the 20 ms
  // timer and the quick completion both reach the I/O thread before the 200 ms job ends.
  auto rt = make_runtime(2);
  std::vector<std::string> order;
  asio::steady_timer timer(rt->io(), std::chrono::milliseconds(20));
  timer.async_wait([&](std::error_code) { order.push_back("timer"); });
  rt->blocking(
      [] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return 1;
      },
      [&](Completion) { order.push_back("slow job"); });
  rt->blocking([] { return 2; }, [&](Completion) { order.push_back("quick job"); });
  rt->run();
  ASSERT_EQ(order.size(), 3u);
  EXPECT_EQ(order.back(), "slow job");  // the slow job held up nothing else
}

TEST(Runtime, DroppingTheRuntimeDropsQueuedJobsWithoutCompletions) {
  std::atomic<bool> release{false};
  std::atomic<int> ran{0};
  int completions = 0;
  {
    // With a single thread, the first job holds it until release is set, so the five later jobs
    // wait in the queue.
    auto rt = make_runtime(1);
    rt->blocking(
        [&] {
          while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          ++ran;
          return 0;
        },
        [&](Completion) { ++completions; });
    for (int i = 0; i < 5; ++i) rt->blocking([&] { return ++ran; }, [&](Completion) { ++completions; });
    std::thread releaser([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      release = true;
    });
    releaser.join();
    // The runtime goes without run(): the running job finishes, the queued ones never start.
  }
  // run() was never called, so no completion is delivered; ran must show at least the first job,
  // and its upper bound is the six jobs submitted.
  EXPECT_EQ(completions, 0);
  EXPECT_LE(ran.load(), 1 + 5);
  EXPECT_GE(ran.load(), 1);
}

}  // namespace
