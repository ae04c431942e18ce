/*
 * Unit tests for the uploader's pure pieces with no folders or network: duration text, error kinds
 * and their log text, upload URL parsing, the Content-Type header value, the pruning age rule, the
 * directory-entry filter, and the uploader builder's defaults and filename pattern. Each test
 * walks a table of inputs and expected results.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "installer/logging/src/prune.hpp"
#include "installer/logging/src/uploader.hpp"
#include "installer/logging/src/uploader_url.hpp"

namespace {

using namespace logging;

TEST(Duration, ShortForm) {
  const struct {
    Duration d;
    const char* text;
  } cases[] = {
      {{60, 0}, "60s"},          {{1, 500'000'000}, "1.5s"},  {{2, 0}, "2s"},
      {{1, 1}, "1.000000001s"},  {{0, 250'000'000}, "250ms"}, {{0, 1'500'000}, "1.5ms"},
      {{0, 1'000}, "1\xC2\xB5s"}, {{0, 1'250}, "1.25\xC2\xB5s"}, {{0, 999}, "999ns"},
      {{0, 0}, "0ns"},           {{604800, 100}, "604800.0000001s"},
  };
  // Seconds are used from one second up, with the fraction written to nanosecond digits and
  // trailing zeros dropped, so {604800, 100} gives 604800.0000001s; below a second the text uses
  // ms, the UTF-8 micro sign or ns, as 1.5ms, 1.25µs and 999ns show.
  for (const auto& c : cases) EXPECT_EQ(fmt_duration(c.d), c.text);
}

TEST(UploadError, EveryKindHasItsText) {
  const std::filesystem::path folder = std::filesystem::path("logs") / "x";
  const std::string shown = display_path(folder);
  const struct {
    UploadError error;
    std::size_t kind;
    std::string text;
  } cases[] = {
      {ReadDirectory{folder, {"not there (os error 3)"}}, 0, "failed to read directory " + shown + ": not there (os error 3)"},
      {ReadLogFile{folder, {"gone (os error 2)"}}, 1, "failed to read log file " + shown + ": gone (os error 2)"},
      {InvalidFilenameRegex{"bad"}, 2, "invalid filename regex: bad"},
      {InvalidUploadUrl{"invalid uri character"}, 3, "invalid upload url: invalid uri character"},
      {RuntimeBuild{{"no (os error 8)"}}, 4, "failed to build async runtime: no (os error 8)"},
      {HttpTransport{{net::ErrorKind::Connect, "tls failed"}}, 5, "http transport error: error trying to connect: tls failed"},
      {RequestTimeout{{60, 0}}, 6, "upload request timed out after 60s"},
      {RequestTimeout{{2, 0}}, 6, "upload request timed out after 2s"},
      {HttpStatus{503}, 7, "http status 503"},
      {InvalidHeaderValue{}, 8, "invalid header value: failed to parse header value"},
  };
  for (const auto& c : cases) {
    // The index pins the order of the error variant's alternatives; reordering them breaks these
    // expectations.
    EXPECT_EQ(c.error.index(), c.kind);
    // RequestTimeout's text uses the short duration form, and HttpTransport puts its kind's phrase
    // before the message.
    EXPECT_EQ(to_log_text(c.error), c.text);
  }
}

TEST(UploadUrl, ParsesTargetsAndNamesTheFault) {
  const struct {
    const char* url;
    const char* host;
    int port;  // -1: none named
    const char* path;
  } good[] = {
      {"https://logs.example.com/installer/log", "logs.example.com", -1, "/installer/log"},
      {"HTTPS://localhost:8443/installer/log?x=1#frag", "localhost", 8443, "/installer/log?x=1"},
      {"https://user:pw@localhost:443/a", "localhost", 443, "/a"},
      {"https://[::1]:9000/", "[::1]", 9000, "/"},
      {"https://localhost", "localhost", -1, ""},
  };
  for (const auto& c : good) {
    SCOPED_TRACE(c.url);
    // Accepted URLs get a lowercased scheme, lose user info and the fragment, keep the query, keep
    // IPv6 brackets in the host, and have an empty path when none is given.
    auto parsed = parse_upload_url(c.url);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().phrase;
    const auto& t = *parsed;
    EXPECT_EQ(t.scheme, "https");
    EXPECT_EQ(t.host, c.host);
    EXPECT_EQ(t.port.has_value(), c.port >= 0);
    if (t.port) {
      EXPECT_EQ(*t.port, c.port);
    }
    EXPECT_EQ(t.path_and_query, c.path);
  }
  const struct {
    std::string url;
    const char* phrase;
  } bad[] = {
      {"", "empty string"},
      {std::string(65535, 'a'), "uri too long"},
      {"https://local host/x", "invalid uri character"},
      {"https://localhost/a b", "invalid uri character"},
      {"https://a:1:2/x", "invalid authority"},
      {"https://[::1/x", "invalid authority"},
      {"https://a@/x", "invalid authority"},
      {"https:///x", "invalid format"},
      {"localhost/x", "invalid format"},
      {"localhost:8443", "scheme missing"},
      {"/installer/log", "scheme missing"},
      {"https://localhost:99999/x", "invalid port"},
      {"https://localhost:8x/x", "invalid port"},
      {std::string(65, 'a') + "://h/x", "scheme too long"},
  };
  for (const auto& c : bad) {
    // Trimmed so the 65535-character case doesn't flood the trace.
    SCOPED_TRACE(c.url.substr(0, 40));
    auto parsed = parse_upload_url(c.url);
    ASSERT_FALSE(parsed.has_value());
    // Each refusal carries its own phrase, such as 'uri too long' for 65535 characters or 'scheme
    // too long' for a 65-character scheme.
    EXPECT_EQ(parsed.error().phrase, c.phrase);
  }
}

TEST(ContentType, RefusesControlBytes) {
  EXPECT_EQ(content_type_value("--B--").value(), "multipart/form-data; boundary=--B--");
  for (const std::string ok : {"a\tb", "caf\xC3\xA9", "~ !"}) {
    EXPECT_TRUE(content_type_value(ok).has_value()) << ok;
  }
  // Tab, space and bytes above 0x7f pass, while CR, LF, NUL, DEL and other control bytes fail with
  // the invalid header value error.
  for (const std::string& bad : {std::string("a\nb"), std::string("a\rb"), std::string("a\0b", 3),
                                std::string("a\x7f"), std::string("\x1f")}) {
    auto value = content_type_value(bad);
    ASSERT_FALSE(value.has_value());
    EXPECT_EQ(to_log_text(value.error()), "invalid header value: failed to parse header value");
  }
}

TEST(Pruning, AgeRuleAt100NanosecondPrecision) {
  constexpr std::int64_t now = 133'000'000'000'000'000;
  constexpr Duration week{604800, 0};
  constexpr std::int64_t week_ticks = 604800 * kTicksPerSecond;
  const struct {
    std::int64_t written;
    Duration max;
    bool old;
  } cases[] = {
      {now - week_ticks, week, false},
      {now - week_ticks - 1, week, true},
      {now, week, false},
      {now + 1, {0, 0}, false},  // written in the future
      {now - 1, {0, 0}, true},
      {now - 1, {0, 100}, false},
      {now - 2, {0, 100}, true},
      {0, week, true},
  };
  // A file is old only when now minus written exceeds the maximum: exactly a week is kept, one
  // tick more is old, a future write is never old even with a zero maximum, and a 100 ns maximum
  // equals one tick.
  for (const auto& c : cases) EXPECT_EQ(is_older_than(now, c.written, c.max), c.old) << c.written;
}

TEST(Listing, OnlyPlainFilesAndNonSurrogateReparsePoints) {
  const struct {
    std::uint32_t attributes;
    std::uint32_t tag;
    bool listed;
  } cases[] = {
      {0x20, 0, true},                     // archive
      {0x80, 0, true},                     // normal
      {0x10, 0, false},                    // directory
      {0x410, 0xA000000C, false},          // directory symlink
      {0x420, 0xA000000C, false},          // file symlink
      {0x420, 0xA0000003, false},          // junction
      {0x420, 0x80000013, true},           // reparse point without the name-surrogate bit
      {0x400, 0, true},
  };
  // Directories are always left out, and so are reparse tags with the name-surrogate bit such as
  // links and junctions; a tag without that bit counts as a plain file.
  for (const auto& c : cases) EXPECT_EQ(is_plain_file_entry(c.attributes, c.tag), c.listed) << std::hex << c.attributes;
}

// Both steps unwrap with value(), so this helper is only for patterns that compile.
Uploader build(std::string_view pattern) {
  auto builder = new_uploader_builder("unknown", pattern);
  auto built = build_uploader(std::move(builder.value()));
  return std::move(built.value());
}

TEST(Uploader, DefaultsAndAFreshBoundaryPerBuild) {
  auto builder = new_uploader_builder("id-1", "^x$");
  ASSERT_TRUE(builder.has_value());
  auto& b = *builder;
  EXPECT_FALSE(b.upload_url);
  EXPECT_FALSE(b.boundary);
  EXPECT_EQ(b.request_timeout, (Duration{60, 0}));
  EXPECT_EQ(b.body_time_limit, (Duration{60, 0}));
  EXPECT_EQ(b.max_files, 10u);
  int calls = 0;
  // The callback set on the builder is carried into the built uploader; calling it through first
  // shows it is the same one.
  set_upload_callback(b, [&](std::string_view, UploadOutcome) -> std::unique_ptr<UploadTask> {
    ++calls;
    return nullptr;
  });
  const Uploader first = build_uploader(std::move(b)).value();
  EXPECT_EQ(first.updater_id, "id-1");
  // With no URL set, the build fills in the default log endpoint and draws a 65-character
  // boundary.
  EXPECT_EQ(first.upload_url, std::string("https://") + UPL_TARVELO_LOG_HOST + "/installer/log");
  EXPECT_EQ(first.boundary.size(), 65u);
  EXPECT_EQ(first.body_time_limit, (Duration{60, 0}));
  ASSERT_TRUE(first.upload_callback);
  (*first.upload_callback)("n", UploadSuccess{200});
  EXPECT_EQ(calls, 1);
  const Uploader second = build("^x$");
  // Each build draws its own boundary, and a builder given no callback yields an uploader without
  // one.
  EXPECT_NE(first.boundary, second.boundary);
  EXPECT_FALSE(second.upload_callback);

  auto custom = new_uploader_builder("id", "x");
  // The setters chain and replace both defaults, even with a boundary far shorter than a drawn
  // one.
  custom->set_upload_url("https://localhost:1/p").set_boundary("B");
  const Uploader third = build_uploader(std::move(*custom)).value();
  EXPECT_EQ(third.upload_url, "https://localhost:1/p");
  EXPECT_EQ(third.boundary, "B");
}

TEST(Uploader, RefusesAPatternThatDoesNotCompile) {
  // An unbalanced group, an unclosed class and a reversed repeat count are each refused when the
  // builder is made, before build_uploader runs.
  for (const char* pattern : {"(", "[a-", "a{2,1}"}) {
    auto builder = new_uploader_builder("unknown", pattern);
    ASSERT_FALSE(builder.has_value()) << pattern;
    const auto& error = builder.error();
    EXPECT_TRUE(std::holds_alternative<InvalidFilenameRegex>(error));
    EXPECT_THAT(to_log_text(error), testing::StartsWith("invalid filename regex: "));
  }
}

TEST(Uploader, PatternsAreSearchedWithinNames) {
  const Uploader logs = build(R"(^\d+-[0-9a-f]{4}-[0-9a-f]{8}$)");
  const Uploader traces = build(R"(^tvl_trace_\d+-[0-9a-f]{4}-[0-9a-f]{8}$)");
  const Uploader loose = build(R"(\d+-[0-9a-f]{4})");
  const struct {
    const char* name;
    bool log, trace, unanchored;
  } cases[] = {
      {"1-0a1b-65f0c2d1", true, false, true},
      {"12-0a1b-65f0c2d1", true, false, true},
      {"~1-0a1b-65f0c2d1", false, false, true},
      {"tvl_trace_1-0a1b-65f0c2d1", false, true, true},
      {"~tvl_trace_1-0a1b-65f0c2d1", false, false, true},
      {"1-0A1B-65f0c2d1", false, false, false},
      {"1-0a1b-65f0c2d1.txt", false, false, true},
      {"x-0a1b-65f0c2d1", false, false, false},
  };
  // Patterns are searched, so only anchors force a whole-name match; the loose pattern finds names
  // with a tilde or a suffix, and hex digits match case-sensitively, so 0A1B fails all three.
  for (const auto& c : cases) {
    EXPECT_EQ(name_matches(logs, c.name), c.log) << c.name;
    EXPECT_EQ(name_matches(traces, c.name), c.trace) << c.name;
    EXPECT_EQ(name_matches(loose, c.name), c.unanchored) << c.name;
  }
}

}  // namespace
