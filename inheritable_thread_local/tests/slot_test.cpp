#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "inheritable_thread_local/src/inheritable.hpp"
#include "inheritable_thread_local/src/thread.hpp"

namespace {

struct Tag {};
using Slot = itl::ThreadSlot<std::shared_ptr<int>, Tag>;
using Ops = itl::SlotOps<std::shared_ptr<int>, Tag>;
constexpr itl::InheritableKey<std::shared_ptr<int>> kKey = Ops::key("TEST");

TEST(ThreadSlot, EachThreadStartsEmptyAndReleasesItsValueAtExit) {
  auto value = std::make_shared<int>(7);
  std::weak_ptr<int> watch = value;
  std::thread([&] {
    auto* cell = Slot::access();
    ASSERT_NE(cell, nullptr);
    EXPECT_FALSE(cell->value);
    cell->value = std::move(value);
  }).join();
  EXPECT_TRUE(watch.expired());
  EXPECT_FALSE(Slot::access()->value);
}

TEST(SetInheritableScoped, RestoresWhatItFoundAndReturnsTheResult) {
  Slot::access()->value = std::make_shared<int>(1);
  const int seen = itl::set_inheritable_scoped(kKey, std::make_shared<int>(2), [] { return **Slot::access()->value; });
  EXPECT_EQ(seen, 2);
  ASSERT_TRUE(Slot::access()->value);
  EXPECT_EQ(**Slot::access()->value, 1);
  Slot::access()->value.reset();
}

TEST(SetInheritableScoped, SavedCopyInstallsIntoAnotherThread) {
  itl::set_inheritable_scoped(kKey, std::make_shared<int>(5), [] {
    itl::InheritedCopy copy = kKey.save_copy();
    int seen = 0;
    std::thread([&] {
      copy();
      seen = **Slot::access()->value;
      kKey.clear_local();
      EXPECT_FALSE(Slot::access()->value);
    }).join();
    EXPECT_EQ(seen, 5);
  });
}

TEST(SetInheritableScoped, SlotBorrowedAtEntryIsFatal) {
  testing::internal::CaptureStderr();
  itl::NamedThread t("BORROWED", [] {
    itl::SharedBorrow hold(Slot::access()->borrow);
    itl::set_inheritable_scoped(kKey, std::make_shared<int>(1), [] {});
  });
  EXPECT_EQ(t.join(), itl::ThreadEnding::Fatal);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("already borrowed"), std::string::npos);
}

}  // namespace
