#include <gtest/gtest.h>

#include "events/src/logging.hpp"

namespace {

struct LevelCase {
  const char* text;
  std::optional<std::uint8_t> level;
};

class ParseLevelName : public testing::TestWithParam<LevelCase> {};

TEST_P(ParseLevelName, MatchesOverTheShorterLength) {
  EXPECT_EQ(events::parse_level_name(GetParam().text), GetParam().level) << '"' << GetParam().text << '"';
}

INSTANTIATE_TEST_SUITE_P(
    Examples, ParseLevelName,
    testing::Values(LevelCase{"", std::nullopt}, LevelCase{"c", 0}, LevelCase{"Crit", 0}, LevelCase{"CRITICAL", 0},
                    LevelCase{"critical-ish", 0}, LevelCase{"e", 1}, LevelCase{"error", 1}, LevelCase{"ERROR", 1},
                    LevelCase{"errors", 1}, LevelCase{"warning", 2}, LevelCase{"w", 2}, LevelCase{"info", 3},
                    LevelCase{"i", 3}, LevelCase{"d", 4}, LevelCase{"debugger", 4}, LevelCase{"t", 5},
                    LevelCase{"TRACE", 5}, LevelCase{"off", std::nullopt}, LevelCase{"OFF", std::nullopt},
                    LevelCase{"o", std::nullopt}, LevelCase{"offline", std::nullopt},
                    LevelCase{"verbose", std::nullopt}, LevelCase{"x", std::nullopt},
                    // Non-letters must match exactly; only A-Z fold.
                    LevelCase{"\xC3\x89RROR", std::nullopt}),
    [](const testing::TestParamInfo<LevelCase>& info) { return "case" + std::to_string(info.index); });

TEST(ConsoleLevelQueries, TraceIsNeverEnabledButStillPrintedAtLevelFive) {
  events::ConsoleDrain drain(stdout, 5);
  EXPECT_FALSE(drain.is_enabled(events::Level::Trace));
  EXPECT_TRUE(drain.is_enabled(events::Level::Debug));
  events::ConsoleDrain errors_only(stdout, 1);
  EXPECT_TRUE(errors_only.is_enabled(events::Level::Critical));
  EXPECT_TRUE(errors_only.is_enabled(events::Level::Error));
  EXPECT_FALSE(errors_only.is_enabled(events::Level::Warning));
}

}  // namespace
