#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "events/src/logging.hpp"
#include "inheritable_thread_local/src/thread.hpp"

namespace {

class Collect final : public events::Drain {
 public:
  void log(const events::Record& record, const events::PairList&) override { messages.push_back(record.message); }
  bool is_enabled(events::Level) const override { return true; }
  std::vector<std::string> messages;
};

events::LoggerHandle collector(std::shared_ptr<Collect>& out) {
  out = std::make_shared<Collect>();
  return events::LoggerHandle{out};
}

bool logger_pair_registered() {
  return itl::copier_registered(events::LOGGER.save_copy, events::LOGGER.clear_local);
}

bool slot_empty() {
  auto* cell = events::LoggerSlot::access();
  return cell && !cell->value;
}

TEST(ScopedLogger, RecordsReachTheSetLoggerAndNeverTheConsole) {
  std::shared_ptr<Collect> got;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int result = itl::set_inheritable_scoped(events::LOGGER, collector(got), [] {
    EV_INFO("to the set logger");
    return 42;
  });
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(result, 42);
  EXPECT_THAT(got->messages, testing::ElementsAre("to the set logger"));
  EXPECT_EQ(out.find("to the set logger"), std::string::npos);
  EXPECT_EQ(err.find("to the set logger"), std::string::npos);
  EXPECT_TRUE(slot_empty());
}

TEST(ScopedLogger, NestedCallsStackAndOnlyTheOuterUnregisters) {
  std::shared_ptr<Collect> outer, inner;
  EXPECT_FALSE(logger_pair_registered());
  itl::set_inheritable_scoped(events::LOGGER, collector(outer), [&] {
    EV_INFO("outer 1");
    EXPECT_TRUE(logger_pair_registered());
    itl::set_inheritable_scoped(events::LOGGER, collector(inner), [&] {
      EV_INFO("inner");
      EXPECT_TRUE(logger_pair_registered());
    });
    EXPECT_TRUE(logger_pair_registered());
    EV_INFO("outer 2");
  });
  EXPECT_FALSE(logger_pair_registered());
  EXPECT_TRUE(slot_empty());
  EXPECT_THAT(outer->messages, testing::ElementsAre("outer 1", "outer 2"));
  EXPECT_THAT(inner->messages, testing::ElementsAre("inner"));
}

TEST(ScopedLogger, ThreadStartedInsideTheBodyLogsToTheConsole) {
  std::shared_ptr<Collect> got;
  testing::internal::CaptureStdout();
  itl::set_inheritable_scoped(events::LOGGER, collector(got), [] {
    itl::NamedThread("CHILD_THREAD", [] { EV_INFO("from the child"); }).join();
  });
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(got->messages.empty());
  EXPECT_THAT(out, testing::HasSubstr(" INFO CHILD_THREAD  [events/tests/scoped_logger_test.cpp:"));
  EXPECT_THAT(out, testing::HasSubstr("] from the child\n"));
}

// A drain that tries to replace the slot while the front door borrows it.
class Reentrant final : public events::Drain {
 public:
  void log(const events::Record&, const events::PairList&) override {
    itl::set_inheritable_scoped(events::LOGGER, events::LoggerHandle{}, [] {});
  }
  bool is_enabled(events::Level) const override { return true; }
};

struct Released {
  bool* flag;
  ~Released() { *flag = true; }
};

TEST(FatalErrors, BorrowConflictStopsOnlyThatThreadAndUnwinds) {
  bool released = false;
  testing::internal::CaptureStderr();
  itl::NamedThread worker("CONFLICT", [&] {
    Released guard{&released};
    itl::set_inheritable_scoped(events::LOGGER, events::LoggerHandle{std::make_shared<Reentrant>()},
                                [] { EV_INFO("boom"); });
  });
  EXPECT_EQ(worker.join(), itl::ThreadEnding::Fatal);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(released);
  EXPECT_THAT(err, testing::HasSubstr("thread 'CONFLICT' stopped by a fatal error: already borrowed"));
}

TEST(FatalErrors, FatalInBodyLeavesTheValueSetAndThePairRegistered) {
  std::shared_ptr<Collect> got;
  bool still_set = false, still_registered = false;
  testing::internal::CaptureStderr();
  itl::NamedThread worker("BODY_FATAL", [&] {
    try {
      itl::set_inheritable_scoped(events::LOGGER, collector(got), [] { itl::fatal("body failed"); });
    } catch (const itl::FatalError&) {
      EV_INFO("while unwinding");
      still_set = !slot_empty();
      still_registered = logger_pair_registered();
      throw;
    }
  });
  EXPECT_EQ(worker.join(), itl::ThreadEnding::Fatal);
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(still_set);
  EXPECT_TRUE(still_registered);
  EXPECT_THAT(got->messages, testing::ElementsAre("while unwinding"));
}

// Notes, when it is destroyed, whether its logger's list still lives.
class WatchesItsList final : public events::Drain {
 public:
  WatchesItsList(std::weak_ptr<const events::PairList> list, bool& list_alive)
      : list_(std::move(list)), list_alive_(list_alive) {}
  ~WatchesItsList() override { list_alive_ = !list_.expired(); }
  void log(const events::Record&, const events::PairList&) override {}
  bool is_enabled(events::Level) const override { return true; }

 private:
  std::weak_ptr<const events::PairList> list_;
  bool& list_alive_;
};

events::LoggerHandle watched_logger(bool& list_alive) {
  auto list = std::make_shared<const events::PairList>(events::PairList{{"key", "value"}});
  auto drain = std::make_shared<WatchesItsList>(list, list_alive);
  return events::LoggerHandle{std::move(drain), std::move(list)};
}

TEST(LoggerValue, ReleasesItsDrainBeforeItsList) {
  bool list_alive = false;
  { const events::LoggerHandle logger = watched_logger(list_alive); }
  EXPECT_TRUE(list_alive);

  // The same when a thread ends with the value still in its slot.
  bool slot_list_alive = false;
  testing::internal::CaptureStderr();
  itl::NamedThread worker("SLOT_DROP", [&] {
    itl::set_inheritable_scoped(events::LOGGER, watched_logger(slot_list_alive), [] { itl::fatal("left set"); });
  });
  EXPECT_EQ(worker.join(), itl::ThreadEnding::Fatal);
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(slot_list_alive);
}

TEST(NamedThread, ReturningBodyEndsNormally) {
  EXPECT_EQ(itl::NamedThread("FINE", [] {}).join(), itl::ThreadEnding::Returned);
}

}  // namespace
