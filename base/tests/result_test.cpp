/*
 * Exercises Result, which holds either a value or an error: construction from a plain value or
 * from unexpected(...), access through *, ->, value(), value_or and error(), move-only payloads on
 * either side and the void value case.
 */
#include "base/src/result.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace base {
namespace {

Result<int, std::string> parse_digit(char c) {
  // Wrapping in unexpected is what selects the error side; returning the int directly below builds
  // the value side.
  if (c < '0' || c > '9') return unexpected(std::string("not a digit: ") + c);
  return c - '0';
}

Result<void, int> check(bool good) {
  if (!good) return unexpected(7);
  // Empty braces build the successful side of a void Result.
  return {};
}

TEST(Result, ValueAndErrorSides) {
  auto good = parse_digit('4');
  ASSERT_TRUE(good.has_value());
  EXPECT_TRUE(static_cast<bool>(good));
  EXPECT_EQ(*good, 4);
  EXPECT_EQ(good.value_or(9), 4);

  auto bad = parse_digit('x');
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "not a digit: x");
  EXPECT_EQ(bad.value_or(9), 9);
  // Reading the missing side never hands out a value.
  EXPECT_THROW((void)bad.value(), std::bad_variant_access);
  EXPECT_THROW((void)good.error(), std::bad_variant_access);
}

TEST(Result, SameTypeOnBothSidesStaysApart) {
  Result<std::string, std::string> value = std::string("v");
  // With the same type on both sides, only the unexpected wrapper tells the two apart.
  Result<std::string, std::string> error = unexpected(std::string("e"));
  EXPECT_TRUE(value.has_value());
  EXPECT_FALSE(error.has_value());
  EXPECT_EQ(*value, "v");
  EXPECT_EQ(error.error(), "e");
}

TEST(Result, MoveOnlyValuesAndErrors) {
  Result<std::unique_ptr<int>, std::unique_ptr<int>> r = std::make_unique<int>(3);
  // Calling value() on an rvalue Result moves the unique_ptr out instead of copying it.
  std::unique_ptr<int> taken = std::move(r).value();
  EXPECT_EQ(*taken, 3);
  Result<int, std::unique_ptr<int>> e = unexpected(std::make_unique<int>(5));
  EXPECT_EQ(*std::move(e).error(), 5);
}

TEST(Result, VoidResults) {
  EXPECT_TRUE(check(true).has_value());
  auto failed = check(false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), 7);
  // Even a void Result throws from value() when it holds an error.
  EXPECT_THROW(failed.value(), std::bad_variant_access);
}

struct Point {
  int x = 0;
};

TEST(Result, MemberAccessThroughArrow) {
  Result<Point, int> p = Point{12};
  EXPECT_EQ(p->x, 12);
  const Result<Point, int>& cp = p;
  EXPECT_EQ(cp->x, 12);
}

}  // namespace
}  // namespace base
