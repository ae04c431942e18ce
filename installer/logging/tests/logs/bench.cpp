// Measures the installer logger: the caller's cost per record at a steady
// rate, and the logger thread's sustained throughput against zlib level 6
// compressing the same text in memory.
// Usage: logs_bench <scratch folder>
#include <zlib.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "events/src/logging.hpp"
#include "inheritable_thread_local/src/inheritable.hpp"
#include "installer/logging/src/drain.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// CPU seconds used so far by the process and by the calling thread: on a
// busy machine they show the work done, whatever the waits for a core.
#ifdef _WIN32
double filetime_seconds(const FILETIME& t) {
  return static_cast<double>((std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime) / 1e7;
}
double process_cpu() {
  FILETIME created, exited, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  return filetime_seconds(kernel) + filetime_seconds(user);
}
double thread_cpu() {
  FILETIME created, exited, kernel, user;
  GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user);
  return filetime_seconds(kernel) + filetime_seconds(user);
}
#else
double clock_seconds(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}
double process_cpu() { return clock_seconds(CLOCK_PROCESS_CPUTIME_ID); }
double thread_cpu() { return clock_seconds(CLOCK_THREAD_CPUTIME_ID); }
#endif

logging::InstallerLogging start(const std::filesystem::path& dir) {
  auto result = logging::init_logging(dir, 5);
  if (!result) {
    std::fprintf(stderr, "init_logging: %s\n", logging::to_log_text(result.error()).c_str());
    std::exit(1);
  }
  return std::move(*result);
}

std::string text_of(std::size_t i) {
  return "extracting archive entry number " + std::to_string(i) + " into the install directory";
}

void caller_cost(const std::filesystem::path& dir) {
  constexpr std::size_t kRecords = 200'000;
  constexpr auto kPeriod = std::chrono::microseconds(10);  // 100,000 records/s
  std::vector<double> costs;
  costs.reserve(kRecords);
  {
    logging::InstallerLogging logging = start(dir / "caller");
    itl::set_inheritable_scoped(events::LOGGER, logging.logger(), [&] {
      auto next = Clock::now();
      for (std::size_t i = 0; i < kRecords; ++i) {
        while (Clock::now() < next) {
        }
        next += kPeriod;
        const auto t0 = Clock::now();
        EV_INFO("copied file", events::kv("index", i), events::kv("bytes", 4096 + i));
        const auto t1 = Clock::now();
        costs.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
      }
    });
  }
  // The clock's own cost, to read the figures against.
  std::vector<double> empty;
  for (int i = 0; i < 100'000; ++i) {
    const auto t0 = Clock::now();
    const auto t1 = Clock::now();
    empty.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
  }
  auto pct = [](std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
  };
  std::printf("caller cost per record at 100000 records/s (%zu records): median %.0f ns, p99 %.0f ns, max %.0f ns\n",
              kRecords, pct(costs, 0.5), pct(costs, 0.99), pct(costs, 1.0));
  std::printf("  (clock read pair alone: median %.0f ns, p99 %.0f ns)\n", pct(empty, 0.5), pct(empty, 0.99));
}

// The logger thread's own pace: it is held (inside on_flush, after a flush
// request) while the queue is filled with 4096 records, then let go; a round
// is timed from letting it go until it has taken the last of them. The sender
// only watches the queue meanwhile, so the figure is not the sender's.
constexpr std::size_t kRounds = 100;
constexpr std::size_t kPerRound = logging::kChannelCapacity;
constexpr std::size_t kRecords = kRounds * kPerRound;

struct LoggerRun {
  double seconds = 0;  // wall clock, from letting the thread go to its having taken the last record
  double cpu = 0;      // CPU time of the logger thread over all rounds
};

LoggerRun logger_run(const std::filesystem::path& dir, const std::vector<std::string>& texts) {
  std::mutex mutex;
  std::condition_variable cv;
  bool hold_requested = false, held = false, go = false;
  double busy_seconds = 0;
  auto on_flush = [&] {
    std::unique_lock lock(mutex);
    if (!hold_requested) return;
    hold_requested = false;
    held = true;
    cv.notify_all();
    cv.wait(lock, [&] { return go; });
    go = false;
    held = false;
  };
  auto hold = [&](logging::InstallerLogging& logging) {
    {
      std::lock_guard lock(mutex);
      hold_requested = true;
    }
    logging.flushable().request_flush();
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return held; });
  };

  auto result = logging::init_logging(dir, 5, on_flush);
  auto& logging = result.value();
  double logger_cpu = 0;
  itl::set_inheritable_scoped(events::LOGGER, logging.logger(), [&] {
    hold(logging);
    const double process0 = process_cpu(), thread0 = thread_cpu();
    for (std::size_t round = 0; round < kRounds; ++round) {
      for (std::size_t i = round * kPerRound; i < (round + 1) * kPerRound; ++i) {
        EV_INFO(texts[i], events::kv("index", i));
      }
      const auto let_go = Clock::now();
      {
        std::lock_guard lock(mutex);
        go = true;
      }
      cv.notify_all();
      while (logging.queued_messages() != 0) {
      }
      busy_seconds += std::chrono::duration<double>(Clock::now() - let_go).count();
      hold(logging);
    }
    // Everything but this thread's share is the logger thread's.
    logger_cpu = (process_cpu() - process0) - (thread_cpu() - thread0);
    std::lock_guard lock(mutex);
    go = true;
    cv.notify_all();
  });
  return LoggerRun{busy_seconds, logger_cpu};
}

void throughput(const std::filesystem::path& dir) {
  std::vector<std::string> texts;
  texts.reserve(kRecords);
  for (std::size_t i = 0; i < kRecords; ++i) texts.push_back(text_of(i));
  // Best of three runs, as for zlib below.
  double busy_seconds = 1e9, logger_cpu = 1e9;
  for (int run = 0; run < 3; ++run) {
    const LoggerRun r = logger_run(dir / ("throughput-" + std::to_string(run)), texts);
    busy_seconds = std::min(busy_seconds, r.seconds);
    logger_cpu = std::min(logger_cpu, r.cpu);
  }

  // The same lines as the logger thread wrote while timed (the timestamp has a fixed width).
  std::string all_text;
  all_text.reserve(kRecords * 120);
  for (std::size_t i = 0; i < kRecords; ++i) {
    logging::QueuedRecord record{events::Level::Info, {}, texts[i], {{"index", std::to_string(i)}}};
    all_text += logging::format_log_line(record, events::local_time_now());
  }
  const double mb = static_cast<double>(all_text.size()) / 1e6;

  // zlib level 6 over the same text, in memory; the best of three.
  std::vector<unsigned char> out(1 << 20);
  double z_seconds = 1e9, z_cpu = 1e9;
  std::size_t compressed = 0;
  for (int run = 0; run < 3; ++run) {
    const auto z0 = Clock::now();
    const double cpu0 = thread_cpu();
    z_stream z{};
    deflateInit(&z, 6);
    z.next_in = reinterpret_cast<Bytef*>(all_text.data());
    z.avail_in = static_cast<uInt>(all_text.size());
    compressed = 0;
    int status;
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      status = deflate(&z, Z_FINISH);
      compressed += out.size() - z.avail_out;
    } while (status == Z_OK);
    deflateEnd(&z);
    z_seconds = std::min(z_seconds, std::chrono::duration<double>(Clock::now() - z0).count());
    z_cpu = std::min(z_cpu, thread_cpu() - cpu0);
  }

  std::printf("logger thread: %zu records, %.1f MB of text in %.3f s: %.0f records/s, %.1f MB/s\n", kRecords, mb,
              busy_seconds, static_cast<double>(kRecords) / busy_seconds, mb / busy_seconds);
  std::printf("raw zlib level 6, same text in memory: %.3f s: %.1f MB/s (compressed %.1f MB)\n", z_seconds,
              mb / z_seconds, static_cast<double>(compressed) / 1e6);
  std::printf("logger thread / raw zlib, wall clock: %.0f %%\n", 100.0 * z_seconds / busy_seconds);
  std::printf("CPU time: logger thread %.3f s (%.1f MB/s), raw zlib %.3f s (%.1f MB/s): %.0f %%\n", logger_cpu,
              mb / logger_cpu, z_cpu, mb / z_cpu, 100.0 * z_cpu / logger_cpu);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: logs_bench <scratch folder> [throughput]\n");
    return 2;
  }
  const std::filesystem::path dir(argv[1]);
  if (argc == 2) caller_cost(dir);
  throughput(dir);
  return 0;
}
