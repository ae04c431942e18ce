// Upload passes against the local log endpoint (upload_server.py), whose
// requests are read back with Python's email parser.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/src/handle_windows.hpp"
#include "base/src/os_error.hpp"
#include "installer/logging/src/uploader.hpp"
#include "installer/logging/tests/upload/support.hpp"
#include "test_support/src/test_support.hpp"

namespace {

using namespace logging;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;
using test_support::ScratchDir;

// Default log-name pattern: digits, a dash, four hex digits, a dash, eight hex digits. It is
// anchored, so a "~" prefix fails to match.
constexpr std::string_view kLogs = R"(^\d+-[0-9a-f]{4}-[0-9a-f]{8}$)";

// Every callback call as "name: outcome".
struct Seen {
  // Filled from the upload callback, so its order is the order in which outcomes are reported.
  std::vector<std::string> calls;
};

// Builds an uploader whose callback writes each outcome into `seen`, which must outlive the
// uploader. The tests take the first Duration field as seconds, as the "2s" messages show.
Uploader make_uploader(Seen& seen, const std::string& url, std::string_view pattern = kLogs,
                       Duration timeout = {10, 0}, std::string boundary = {},
                       Duration body_limit = kDefaultBodyTimeLimit) {
  // value() assumes the builder accepts the updater id and pattern.
  auto builder = new_uploader_builder("unknown", pattern);
  auto& b = builder.value();
  b.set_upload_url(url).set_request_timeout(timeout).set_body_time_limit(body_limit);
  // An empty boundary leaves the uploader's own choice in place.
  if (!boundary.empty()) b.set_boundary(boundary);
  set_upload_callback(b, [&seen](std::string_view name, UploadOutcome outcome) -> std::unique_ptr<UploadTask> {
    std::string text(name);
    // A success holds the HTTP status, giving "NAME: 200"; a failure gives its log text, e.g.
    // "NAME: http status 404".
    if (outcome) {
      text += ": " + std::to_string(outcome->status);
    } else {
      text += ": " + to_log_text(outcome.error());
    }
    seen.calls.push_back(std::move(text));
    // No follow-up task is started for the outcome.
    return nullptr;
  });
  return build_uploader(std::move(b)).value();
}

// name(3) is "3-0a1b-65f0c2d1", which kLogs accepts.
std::string name(int n) { return std::to_string(n) + "-0a1b-65f0c2d1"; }

// A failed pass is recorded without stopping the test, and counts as 0, so the count check fails
// as well.
std::size_t sent(const base::Result<std::size_t, UploadError>& result) {
  if (!result) ADD_FAILURE() << to_log_text(result.error());
  return result.value_or(0);
}

// No plan is written for the token, and the test expects the server to answer 200.
TEST(UploadLogs, SendsTheExactRequestAndBody) {
  const ScratchDir dir("exact");
  const std::string token = upload_test::test_token();
  const std::string boundary = "--MultipartBoundary--0123456789abcdefghijABCDEFGHIJklmnopqrstuv--";
  // The length is passed explicitly because the literal holds a NUL; otherwise the string would
  // end after "log".
  test_support::write_file(dir.path() / name(1), std::string("log\0bytes\r\n", 11));
  Seen seen;
  const Uploader uploader = make_uploader(seen, upload_test::plan_url(token), kLogs, {10, 0}, boundary);
  EXPECT_EQ(sent(upload_logs(uploader, dir.path())), 1u);
  EXPECT_THAT(seen.calls, ElementsAre(name(1) + ": 200"));

  // Expected body: an updater_id part carrying the builder's "unknown", then the file part with
  // its bytes unchanged, then the closing delimiter, which is the boundary followed by "--".
  const std::string body = "--" + boundary +
                           "\r\nContent-Disposition: form-data; name=\"updater_id\"\r\n\r\nunknown\r\n--" + boundary +
                           "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + name(1) +
                           "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + std::string("log\0bytes\r\n", 11) +
                           "\r\n--" + boundary + "--\r\n";
  // Header names are expected in lower case and in this order, with content-length equal to
  // body.size().
  const std::string head = "POST /" + token + "/plan HTTP/1.1\r\ncontent-type: multipart/form-data; boundary=" +
                           boundary + "\r\nhost: localhost:" + std::to_string(upload_test::server_port()) +
                           "\r\ncontent-length: " + std::to_string(body.size()) + "\r\n\r\n";
  ASSERT_EQ(upload_test::record_count(token), 1);
  // Compared byte for byte, so an extra header, a different order or a changed byte fails.
  EXPECT_EQ(upload_test::record_raw(token, 1), head + body);
  const std::string meta = upload_test::record_meta(token, 1);
  // Counts from the server's parser: size=7 is "unknown" and size=11 is the file's bytes.
  EXPECT_THAT(meta, HasSubstr("multipart parts=2 defects=0\n"));
  EXPECT_THAT(meta, HasSubstr("part name=updater_id filename=None size=7 "));
  EXPECT_THAT(meta, HasSubstr("part name=file filename=" + name(1) + " size=11 "));
}

// Twelve matching files, one "~" name the pattern rejects, and a folder with a matching name;
// exactly ten requests are expected.
TEST(UploadLogs, SendsTheFirstTenByNameAndNothingElse) {
  const ScratchDir dir("ten");
  const std::string token = upload_test::test_token();
  for (int i = 1; i <= 12; ++i) test_support::write_file(dir.path() / name(i), "file " + std::to_string(i));
  test_support::write_file(dir.path() / ("~" + name(13)), "open");
  std::filesystem::create_directory(dir.path() / name(14));
  Seen seen;
  const Uploader uploader = make_uploader(seen, upload_test::plan_url(token));
  EXPECT_EQ(sent(upload_logs(uploader, dir.path())), 10u);
  std::vector<std::string> names;
  // Requests may be recorded in any order, so the names are collected and sorted before comparing.
  for (int n = 1; n <= upload_test::record_count(token); ++n) {
    const std::string meta = upload_test::record_meta(token, n);
    const auto at = meta.find("part name=file filename=");
    ASSERT_NE(at, std::string::npos) << meta;
    // 24 is the length of "part name=file filename="; the name runs up to the next space.
    names.push_back(meta.substr(at + 24, meta.find(' ', at + 24) - at - 24));
  }
  std::sort(names.begin(), names.end());
  // String order puts "10", "11" and "12" before "2", so the ten expected are 1, 10, 11, 12 and 2
  // to 7, and files 8 and 9 are left unsent.
  EXPECT_THAT(names, ElementsAre(name(1), name(10), name(11), name(12), name(2), name(3), name(4), name(5), name(6),
                                 name(7)));
  EXPECT_EQ(seen.calls.size(), 10u);
}

TEST(UploadLogs, EachFileGetsItsOwnOutcome) {
  const ScratchDir dir("statuses");
  const std::string token = upload_test::test_token();
  // file number, behaviour, what the callback hears
  const struct {
    int file;
    const char* plan;
    std::string outcome;
  } cases[] = {
      {1, "status 200", "200"},
      {2, "status 204", "204"},
      {3, "status 299", "299"},
      {4, "status 300", "http status 300"},
      {5, "status 302", "http status 302"},
      {6, "status 404", "http status 404"},
      {7, "status 500", "http status 500"},
      {8, "cut", "http transport error: error reading a body from connection"},
      {9, "interim 199", "200"},  // every 1xx is interim
  };
  // One plan line "FILENAME BEHAVIOUR" per case, in the server's plan format.
  std::string plan;
  for (const auto& c : cases) {
    test_support::write_file(dir.path() / name(c.file), "x");
    plan += name(c.file) + " " + c.plan + "\n";
  }
  upload_test::write_plan(token, plan);
  Seen seen;
  const Uploader uploader = make_uploader(seen, upload_test::plan_url(token));
  // The count includes files whose exchange ended in an error status or a cut connection.
  EXPECT_EQ(sent(upload_logs(uploader, dir.path())), std::size(cases));
  ASSERT_EQ(seen.calls.size(), std::size(cases));
  for (const auto& c : cases) {
    const std::string prefix = name(c.file) + ": ";
    const auto call = std::find_if(seen.calls.begin(), seen.calls.end(),
                                   [&](const std::string& s) { return s.rfind(prefix, 0) == 0; });
    ASSERT_NE(call, seen.calls.end()) << prefix;
    // StartsWith allows error texts to carry more detail after the expected words.
    EXPECT_THAT(call->substr(prefix.size()), StartsWith(c.outcome));
  }
}

// File 2 is held open with no sharing, so reading it fails with a sharing violation; it still
// counts toward the three, but only two requests reach the server.
TEST(UploadLogs, AnUnreadableFileIsReportedWithoutARequest) {
  const ScratchDir dir("unreadable");
  const std::string token = upload_test::test_token();
  for (int i = 1; i <= 3; ++i) test_support::write_file(dir.path() / name(i), "x");
  const auto locked = dir.path() / name(2);
  // Share mode 0 denies every other open of the file while `h` lives.
  base::UniqueHfile h(CreateFileW(locked.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(h.valid());
  Seen seen;
  const Uploader uploader = make_uploader(seen, upload_test::plan_url(token));
  EXPECT_EQ(sent(upload_logs(uploader, dir.path())), 3u);
  h.reset();
  EXPECT_THAT(seen.calls, testing::UnorderedElementsAre(name(1) + ": 200", name(3) + ": 200",
                                                        name(2) + ": failed to read log file " + display_path(locked) +
                                                            ": " + base::os_error_text(base::OsError{ERROR_SHARING_VIOLATION})));
  EXPECT_EQ(upload_test::record_count(token), 2);
}

// With a 2 s deadline, file 1's request is never answered and times out, while file 2's head
// arrives in time and its slow body still ends in 200, so the body's wait is not held to the
// deadline.
TEST(UploadLogs, TheDeadlineCoversOnlyTheWaitForTheHead) {
  const ScratchDir dir("deadline");
  const std::string token = upload_test::test_token();
  test_support::write_file(dir.path() / name(1), "never answered");
  test_support::write_file(dir.path() / name(2), "head in time, body late");
  upload_test::write_plan(token, name(1) + " hang\n" + name(2) + " slow-body 500\n");
  Seen seen;
  const Uploader uploader = make_uploader(seen, upload_test::plan_url(token), kLogs, {2, 0});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(sent(upload_logs(uploader, dir.path())), 2u);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_THAT(seen.calls, testing::UnorderedElementsAre(name(1) + ": upload request timed out after 2s",
                                                        name(2) + ": 200"));
  // At least about 2 s shows the hanging request waited out its deadline; under 8 s bounds the
  // whole pass.
  EXPECT_GE(took, std::chrono::milliseconds(1900));
  EXPECT_LT(took, std::chrono::seconds(8));
}

TEST(UploadLogs, ABodyMustEndWithinTheLimitOfItsHead) {
  const ScratchDir dir("endless");
  const std::string token = upload_test::test_token();
  for (int i = 1; i <= 4; ++i) test_support::write_file(dir.path() / name(i), "x");
  // 3: the head 0.6 s after the request arrives, so the connection and the
  // handshake have 1.4 s of the 2 s deadline even on a loaded machine; its
  // 1.5 s body always ends after the deadline.
  upload_test::write_plan(token, name(1) + " endless-chunked 50\n" + name(2) + " trickle 300\n" + name(3) +
                                     " late-head 600\n" + name(4) + " ok\n");
  Seen seen;
  // Request deadline and body limit are both 2 s. File 3 ends 0.6 + 1.5 = 2.1 s after its request,
  // past the request deadline, yet only 1.5 s after its head, so it succeeds; the endless and
  // trickling bodies hit the body limit.
  const Uploader uploader = make_uploader(seen, upload_test::plan_url(token), kLogs, {2, 0}, {}, {2, 0});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(sent(upload_logs(uploader, dir.path())), 4u);
  const auto took = std::chrono::steady_clock::now() - start;
  const std::string late =
      ": http transport error: error reading a body from connection: body not finished within 2s of the response head";
  EXPECT_THAT(seen.calls, testing::UnorderedElementsAre(name(1) + late, name(2) + late, name(3) + ": 200",
                                                        name(4) + ": 200"));
  EXPECT_LT(took, std::chrono::seconds(8));
}

// Server delays of 500 ms and 1000 ms make file 3 answer first, then 1, then 2; ElementsAre checks
// this exact order.
TEST(UploadLogs, OutcomesArriveInTheOrderTheExchangesEnd) {
  const ScratchDir dir("order");
  const std::string token = upload_test::test_token();
  for (int i = 1; i <= 3; ++i) test_support::write_file(dir.path() / name(i), "x");
  upload_test::write_plan(token, name(1) + " delay 500\n" + name(2) + " delay 1000\n" + name(3) + " ok\n");
  Seen seen;
  const Uploader uploader = make_uploader(seen, upload_test::plan_url(token));
  EXPECT_EQ(sent(upload_logs(uploader, dir.path())), 3u);
  EXPECT_THAT(seen.calls, ElementsAre(name(3) + ": 200", name(1) + ": 200", name(2) + ": 200"));
}

// The pass must not return until every task started from the callback has called its finished
// function.
TEST(UploadLogs, ThePassWaitsForTheCallbacksTasks) {
  const ScratchDir dir("tasks");
  const std::string token = upload_test::test_token();
  for (int i = 1; i <= 3; ++i) test_support::write_file(dir.path() / name(i), "x");
  // Each callback task finishes on the blocking pool, later than its exchange.
  struct SlowTask final : UploadTask {
    explicit SlowTask(std::vector<std::string>& done_list, std::string n) : done(done_list), name(std::move(n)) {}
    // Runs a 200 ms sleep on the runtime's blocking pool, then records the name and reports
    // completion; `this` is captured, so the task must stay alive until then.
    void start(net::Runtime& runtime, std::function<void()> finished) override {
      runtime.blocking([] { Sleep(200); return 0; },
                       [this, finished](base::Result<int, net::JobError>) { done.push_back(name); finished(); });
    }
    std::vector<std::string>& done;
    std::string name;
  };
  std::vector<std::string> finished;
  auto builder = new_uploader_builder("unknown", kLogs);
  auto& b = builder.value();
  b.set_upload_url(upload_test::plan_url(token));
  // Every outcome gets a SlowTask that writes into `finished`, held by reference.
  set_upload_callback(b, [&](std::string_view n, UploadOutcome) -> std::unique_ptr<UploadTask> {
    return std::make_unique<SlowTask>(finished, std::string(n));
  });
  const Uploader uploader = build_uploader(std::move(b)).value();
  EXPECT_EQ(sent(upload_logs(uploader, dir.path())), 3u);
  // All three names are present once the pass returns, so it waited for the tasks and not only for
  // the exchanges.
  EXPECT_EQ(finished.size(), 3u);
}

// No callback is set; file 2 gets a 500, and both files are still requested.
TEST(UploadLogs, WithoutACallbackEveryTaskStillCompletes) {
  const ScratchDir dir("silent");
  const std::string token = upload_test::test_token();
  for (int i = 1; i <= 2; ++i) test_support::write_file(dir.path() / name(i), "x");
  upload_test::write_plan(token, name(2) + " status 500\n");
  auto builder = new_uploader_builder("unknown", kLogs);
  builder->set_upload_url(upload_test::plan_url(token));
  const Uploader uploader = build_uploader(std::move(*builder)).value();
  EXPECT_EQ(sent(upload_logs(uploader, dir.path())), 2u);
  EXPECT_EQ(upload_test::record_count(token), 2);
}

// A malformed URL and a boundary with a line feed are both rejected before any request, so no
// record appears and the log file stays in place.
TEST(UploadLogs, PassFailuresComeBeforeAnyFileIsRead) {
  const ScratchDir dir("refused");
  const std::string token = upload_test::test_token();
  const ScratchDir empty("refused-empty");
  test_support::write_file(dir.path() / name(1), "x");
  const struct {
    const char* label;
    std::string url;
    std::string boundary;
    std::string error;
  } cases[] = {
      {"bad url", "https://local host/x", "B", "invalid upload url: invalid uri character"},
      {"line feed in the boundary", upload_test::plan_url(token), "a\nb",
       "invalid header value: failed to parse header value"},
  };
  for (const auto& c : cases) {
    // Each case runs against a folder with a file and an empty one, so the error does not depend
    // on what the folder holds.
    for (const auto* folder : {&dir, &empty}) {
      SCOPED_TRACE(c.label);
      Seen seen;
      const Uploader uploader = make_uploader(seen, c.url, kLogs, {10, 0}, c.boundary);
      const auto result = upload_logs(uploader, folder->path());
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(to_log_text(result.error()), c.error);
      EXPECT_TRUE(seen.calls.empty());
    }
  }
  EXPECT_EQ(upload_test::record_count(token), 0);
  EXPECT_TRUE(test_support::file_exists(dir.path() / name(1)));
}

// An empty folder is a pass with 0 sent; a missing one fails with the directory error, and neither
// reports any outcome.
TEST(UploadLogs, AnEmptyFolderSendsNothingAndAMissingOneFails) {
  const ScratchDir dir("nothing");
  Seen seen;
  const Uploader uploader = make_uploader(seen, upload_test::plan_url(upload_test::test_token()));
  EXPECT_EQ(sent(upload_logs(uploader, dir.path())), 0u);
  const auto gone = dir.path() / "gone";
  // `gone` is never created, so listing it fails with ERROR_PATH_NOT_FOUND.
  const auto result = upload_logs(uploader, gone);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(to_log_text(result.error()),
            "failed to read directory " + display_path(gone) + ": " + base::os_error_text(base::OsError{ERROR_PATH_NOT_FOUND}));
  EXPECT_TRUE(seen.calls.empty());
}

}  // namespace
