/*
 * Checks the names threads report: the main thread is "main", a plain std::thread is "UNKNOWN" and
 * a NamedThread keeps its given name. It also checks that join reports a fatal ending, along with
 * the exact stderr line that names the thread.
 */
#include <gtest/gtest.h>

#include <thread>

#include "inheritable_thread_local/src/thread.hpp"

namespace {

TEST(ThreadNames, MainUnnamedAndNamed) {
  EXPECT_EQ(itl::display_thread_name(), "main");
  std::string unnamed, named;
  std::thread([&] { unnamed = itl::display_thread_name(); }).join();
  itl::NamedThread("TVL_TRACE_INGESTOR", [&] { named = itl::display_thread_name(); }).join();
  EXPECT_EQ(unnamed, "UNKNOWN");
  EXPECT_EQ(named, "TVL_TRACE_INGESTOR");
}

TEST(NamedThread, JoinTellsAFatalEnding) {
  testing::internal::CaptureStderr();
  itl::NamedThread t("DOOMED", [] { itl::fatal("invariant broken"); });
  EXPECT_EQ(t.join(), itl::ThreadEnding::Fatal);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "thread 'DOOMED' stopped by a fatal error: invariant broken\n");
}

}  // namespace
