// Runs the real unzipper program (under Wine) on archives written by zip, 7z
// and Python's zipfile, and checks its exit code, its output and the files
// it leaves.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <variant>
#include <vector>

#include "base/src/handle_windows.hpp"
#include "base/src/utf.hpp"
#include "events/src/quoted.hpp"
#include "installer/unzipper/tests/fixtures.hpp"
#include "test_support/src/test_support.hpp"

namespace {

namespace fs = std::filesystem;

using test_support::read_file;

// Lossy, so odd file names still produce printable test output.
std::string u8(const std::wstring& w) { return base::wide_to_utf8_lossy(w); }
// The same quoting the program's log lines use, so expected messages can be built from paths.
std::string q(const std::wstring& w) { return events::quoted(std::wstring_view(w)); }

// Resolved once at static initialization from the build's UNZIPPER_EXE path.
const std::wstring kExe = test_support::host_path(UNZIPPER_EXE).wstring();
std::wstring fixture(const std::string& name) { return unzip_test::fixture(name).wstring(); }

// exit_code stays 0 when the process never starts or never reports an exit; an EXPECT has already
// failed in both cases.
struct RunResult {
  DWORD exit_code = 0;
  std::string out;
  std::string err;
};

// Starts the unzipper in `cwd` with its output sent to files.
RunResult run_unzipper(const std::vector<std::wstring>& args, const fs::path& cwd, const fs::path& io_dir) {
  // The executable comes first on the command line, each argument quoted separately.
  std::wstring cmd = test_support::quote_arg(kExe);
  for (const auto& a : args) cmd += L" " + test_support::quote_arg(a);
  // bInheritHandle TRUE makes the two file handles inheritable, which lets the child write its
  // streams to them.
  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
  const fs::path out_path = io_dir / L"stdout.txt";
  const fs::path err_path = io_dir / L"stderr.txt";
  RunResult r;
  {
    // CREATE_ALWAYS truncates output left by an earlier run in the same io folder.
    const base::UniqueHfile out(
        CreateFileW(out_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr));
    const base::UniqueHfile err(
        CreateFileW(err_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr));
    // Only the stdout handle is checked.
    EXPECT_NE(out.get(), INVALID_HANDLE_VALUE);
    test_support::StartOptions options;
    options.std_output = out.get();
    options.std_error = err.get();
    // The current directory matters: the program refuses targets outside it.
    options.current_dir = cwd.c_str();
    options.creation_flags = CREATE_NO_WINDOW;
    const base::ProcessHandles process = test_support::start_process(kExe, cmd, options);
    EXPECT_TRUE(process.process) << GetLastError();
    if (!process.process) return r;
    // The test's own time limit ends a run that hangs.
    const std::optional<DWORD> code = test_support::wait_for_exit(process, std::chrono::hours(1));
    EXPECT_TRUE(code.has_value());
    r.exit_code = code.value_or(r.exit_code);
  }
  // Reading happens after the inner scope ends the handles' lifetime.
  r.out = read_file(out_path);
  r.err = read_file(err_path);
  return r;
}

// Every file and folder under `root`: "dir/" for folders, "name=content" for
// files ("name#size" when longer than 64 bytes).
std::vector<std::string> tree(const fs::path& root) {
  // A missing root yields an empty list, never an iteration error.
  std::vector<std::string> out;
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // generic_wstring uses "/" separators, so the names compare equally with archive names like
    // "sub/inner.txt".
    const std::string rel = u8(fs::relative(e.path(), root).generic_wstring());
    if (e.is_directory()) {
      out.push_back(rel + "/");
    } else {
      const std::string data = read_file(e.path());
      // Example: a 200000-byte file "bin/random.bin" becomes "bin/random.bin#200000"; an empty
      // file becomes "docs/empty.txt=".
      out.push_back(data.size() > 64 ? rel + "#" + std::to_string(data.size()) : rel + "=" + data);
    }
  }
  // Sorted so the result does not depend on the directory iteration order.
  std::sort(out.begin(), out.end());
  return out;
}

// The message part of each console line, after checking the line's header.
std::vector<std::string> records(const std::string& out) {
  // A fixed header: time with milliseconds, level INFO, a padded "main" field and the source path
  // with any line number; group 1 is the message.
  static const std::regex header(
      R"(^\d\d:\d\d:\d\d\.\d\d\d INFO main          \[installer/unzipper/src/main\.cpp:\d+\] (.*)$)");
  std::vector<std::string> msgs;
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t end = out.find('\n', start);
    // A final line without "\n" is flagged yet still parsed, so its message is not lost from the
    // comparison.
    EXPECT_NE(end, std::string::npos) << "unterminated line";
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(start, end - start);
    std::smatch m;
    if (std::regex_match(line, m, header)) {
      msgs.push_back(m[1]);
    } else {
      ADD_FAILURE() << "not a console line: " << line;
    }
    start = end + 1;
  }
  return msgs;
}

// The message names the output path twice, once in the text and once as the outpath field.
std::string extracted(const std::wstring& outpath) {
  return "Extracted: " + q(outpath) + ", outpath: " + q(outpath);
}
std::string finished(const std::wstring& archive, const std::wstring& target) {
  return "Successfully extracted " + q(archive) + " to " + q(target) + ", archive_path: " + q(archive) +
         ", target_dir: " + q(target);
}

// A fresh folder per test, reached by Windows paths; the deep-entry test
// leaves paths longer than MAX_PATH in it, which ScratchDir removes too.
class ScratchTest : public testing::Test {
 protected:
  void SetUp() override {
    // Passing nullptr removes the variable, so the logging settings of the shell running the tests
    // cannot change the output compared here.
    SetEnvironmentVariableW(L"EVENTS_LOG", nullptr);
    SetEnvironmentVariableW(L"EVENTS_LOG_TO_STDERR", nullptr);
    // Output files live beside "Work Dir", not in it, so they never show up in tree(cwd_).
    fs::create_directories(root_ / L"io");
    // "Work Dir" has a space and mixed case, which the target tests rely on.
    fs::create_directories(root_ / L"Work Dir");
    cwd_ = root_ / L"Work Dir";
  }
  // Declared before root_, which reads its path during construction; swapping the two members
  // would read an unconstructed object.
  test_support::ScratchDir scratch_{"unzip"};
  const fs::path root_ = scratch_.path();
  fs::path cwd_;
};

// ---- Archives ---------------------------------------------------------------------

struct ArchiveCase {
  std::string archive;
  DWORD exit_code;
  std::string stderr_text;
  // Archive entry names as the program logs them, with "/" inside and appended after a backslash
  // to the target.
  std::optional<std::vector<std::wstring>> logged;  // names, in order; none: not checked
  std::vector<std::string> files;                   // under the target
};
void PrintTo(const ArchiveCase& c, std::ostream* os) { *os << c.archive; }

class ExtractArchive : public ScratchTest, public testing::WithParamInterface<ArchiveCase> {};

TEST_P(ExtractArchive, ExitOutputAndFiles) {
  const ArchiveCase& c = GetParam();
  fs::create_directories(cwd_ / L"out");
  const std::wstring target = (cwd_ / L"out").wstring();
  const std::wstring archive = fixture(c.archive);
  const RunResult r = run_unzipper({L"--archive", archive, L"--target", target}, cwd_, root_ / L"io");
  EXPECT_EQ(r.exit_code, c.exit_code);
  EXPECT_EQ(r.err, c.stderr_text);
  const std::vector<std::string> msgs = records(r.out);
  if (c.logged) {
    std::vector<std::string> expected;
    // Example: target "...\\Work Dir\\out" and name "sub/inner.txt" give "...\\Work
    // Dir\\out\\sub/inner.txt".
    for (const auto& name : *c.logged) expected.push_back(extracted(target + L"\\" + name));
    // The closing success record appears only when the run ends with exit code 0.
    if (c.exit_code == 0) expected.push_back(finished(archive, target));
    EXPECT_EQ(msgs, expected);
  }
  std::vector<std::string> files = c.files;
  std::sort(files.begin(), files.end());
  EXPECT_EQ(tree(cwd_ / L"out"), files);
  // Nothing lands beside the target.
  EXPECT_EQ(tree(cwd_).size(), files.size() + 1);
}

// 4000 lines make readme.txt far longer than 64 bytes, so tree shows it by size.
const std::string kText = [] {
  std::string s;
  for (int i = 0; i < 4000; ++i) s += "line " + std::to_string(i) + " of some compressible text\n";
  return s;
}();
const std::string kTextSize = "#" + std::to_string(kText.size());
const std::vector<std::string> kTree = {"bin/",    "bin/random.bin#200000", "docs/", "docs/empty.txt=",
                                        "docs/readme.txt" + kTextSize, "top.txt=top\n"};
// The stderr line expected when an encrypted entry is met; extraction stops there, after earlier
// entries were written.
const std::string kPassword =
    "Error: Failed to read file from archive: unsupported Zip archive: Password required to decrypt file\n";
const std::string kMethod =
    "Error: Failed to read file from archive: unsupported Zip archive: Compression method not supported\n";

// Exit codes seen here: 0 success, 2 for open and archive-read errors, 3 for a corrupt deflate
// stream, 4 for a checksum mismatch. In crc.zip and unfinished_deflate.zip the file is left on
// disk although no "Extracted" record was logged; in dup.zip the second x.txt replaces the first.
INSTANTIATE_TEST_SUITE_P(
    Archives, ExtractArchive,
    testing::Values(
        ArchiveCase{"small.zip", 0, "", std::vector<std::wstring>{L"hello.txt", L"sub/inner.txt"},
                    {"hello.txt=hello\n", "sub/", "sub/inner.txt=inner\n"}},
        ArchiveCase{"names.zip",
                    0,
                    "",
                    std::vector<std::wstring>{L"a/", L"a/b.txt", L"a/../b.txt", L"d/e/f.txt", L"caf\u00e9.txt",
                                              L"\u65e5\u672c.txt", L"bad\ufffd(\ufffd.txt"},
                    {"a/", "a/b.txt=B", "b.txt=AB", "d/", "d/e/", "d/e/f.txt=F", "caf\u00e9.txt=C",
                     "\u65e5\u672c.txt=J", "bad\ufffd(\ufffd.txt=U"}},
        ArchiveCase{"infozip.zip", 0, "", std::nullopt, kTree},
        ArchiveCase{"7z.zip", 0, "", std::nullopt, kTree},
        ArchiveCase{"zip64_forced.zip", 0, "", std::nullopt, kTree},
        ArchiveCase{"dup.zip", 0, "", std::vector<std::wstring>{L"x.txt", L"y.txt"}, {"x.txt=second", "y.txt=Y"}},
        ArchiveCase{"empty.zip", 0, "", std::vector<std::wstring>{}, {}},
        ArchiveCase{"encrypted_zip.zip", 2, kPassword, std::vector<std::wstring>{L"1.txt"}, {"1.txt=one\n"}},
        ArchiveCase{"encrypted_7z.zip", 2, kPassword, std::vector<std::wstring>{L"1.txt"}, {"1.txt=one\n"}},
        ArchiveCase{"lzma_7z.zip", 2, kMethod, std::vector<std::wstring>{L"1.txt"}, {"1.txt=one\n"}},
        ArchiveCase{"bzip2_unsafe.zip", 2, kMethod, std::vector<std::wstring>{L"ok.txt"}, {"ok.txt=ok"}},
        ArchiveCase{"crc.zip", 4, "Error: Invalid checksum\n", std::vector<std::wstring>{},
                    {"c.txt=Checksummed content"}},
        ArchiveCase{"bad_deflate.zip", 3, "Error: corrupt deflate stream\n", std::vector<std::wstring>{L"ok.txt"},
                    {"ok.txt=fine", "d.txt="}},
        ArchiveCase{"unfinished_deflate.zip", 3, "Error: corrupt deflate stream\n", std::vector<std::wstring>{},
                    {"unfinished.txt" + kTextSize}},
        ArchiveCase{"local_signature.zip", 2,
                    "Error: Failed to read file from archive: invalid Zip archive: Invalid local file header\n",
                    std::vector<std::wstring>{L"hello.txt"}, {"hello.txt=hello\n"}},
        ArchiveCase{"notzip.txt", 2,
                    "Error: Failed to open ZIP archive: invalid Zip archive: Could not find central directory end\n",
                    std::vector<std::wstring>{}, {}},
        ArchiveCase{"short.bin", 2, "Error: Failed to open ZIP archive: invalid Zip archive: Invalid zip header\n",
                    std::vector<std::wstring>{}, {}},
        // Devices, streams and names Windows would change are skipped like other unsafe names.
        ArchiveCase{"windows_names.zip",
                    0,
                    "",
                    std::vector<std::wstring>{L"first.txt", L"ok.txt", L"sub/ok.txt", L"console.txt", L"com10.txt",
                                              L"nul_file.txt", L"lpt.txt", L"auxiliary/a.txt", L".hidden", L"a.b.c"},
                    {"first.txt=first", "ok.txt=ok.txt", "sub/", "sub/ok.txt=sub/ok.txt", "console.txt=console.txt",
                     "com10.txt=com10.txt", "nul_file.txt=nul_file.txt", "lpt.txt=lpt.txt", "auxiliary/",
                     "auxiliary/a.txt=auxiliary/a.txt", ".hidden=.hidden", "a.b.c=a.b.c"}},
        ArchiveCase{"fake_ends_readable.zip", 0, "", std::vector<std::wstring>{L"hello.txt", L"sub/inner.txt"},
                    {"hello.txt=hello\n", "sub/", "sub/inner.txt=inner\n"}}));

// An entry 16,000 folders deep ends the run with every entry written or with
// the OS error's line, never with a crash that reads as success.
TEST_F(ScratchTest, DeepEntryEndsInItsFilesOrAnOsError) {
  // Long folder names above the target bring Wine's host path limit near:
  // there each new folder costs time that grows with the square of its depth.
  fs::path target = cwd_ / L"out";
  // Fourteen 250-character folder names put 3500 characters above the target before any entry is
  // written.
  for (int i = 0; i < 14; ++i) target /= std::wstring(250, L'd');
  fs::create_directories(target);
  const RunResult r = run_unzipper({L"-a", fixture("deep.zip"), L"-t", target.wstring()}, cwd_, root_ / L"io");
  // first.txt must exist whichever way the run ends.
  EXPECT_EQ(read_file(target / L"first.txt"), "first");
  if (r.exit_code == 0) {
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(target / L"last.txt"), "last");
  } else {
    // A failing run must still end with one of the program's own error codes, 1 to 4.
    EXPECT_GE(r.exit_code, 1u);
    EXPECT_LE(r.exit_code, 4u);
    // The error line must end with the OS error number in parentheses.
    EXPECT_TRUE(std::regex_match(r.err, std::regex(R"(Error: .+ \(os error \d+\)\n)"))) << r.err;
    // One record, for first.txt (its line is too long for records()' regular expression).
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    // The record is searched in the raw output because records() would reject this line.
    EXPECT_NE(r.out.find("] " + extracted(target.wstring() + L"\\first.txt") + "\n"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(target / L"last.txt"));
  }
}

// End records in the comment, each claiming one entry more than the 65,000 of
// the directory it points at: refused at once, not after every record's directory was read.
TEST_F(ScratchTest, FakeEndRecordsAreRefusedQuickly) {
  // Each fixture must be refused with the central-directory error within 5 seconds.
  for (const std::string name : {"fake_ends.zip", "fake_ends_chain.zip"}) {
    const auto started = std::chrono::steady_clock::now();
    const RunResult r = run_unzipper({L"-a", fixture(name), L"-t", cwd_.wstring()}, cwd_, root_ / L"io");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(r.exit_code, 2u) << name;
    EXPECT_EQ(r.err, "Error: Failed to open ZIP archive: invalid Zip archive: Invalid Central Directory header\n")
        << name;
    EXPECT_LT(seconds, 5.0) << name;
    // The target is cwd_ itself, and nothing may be written there.
    EXPECT_EQ(tree(cwd_), std::vector<std::string>{});
  }
}

TEST_F(ScratchTest, ExistingFilesAreReplacedAndFoldersKept) {
  fs::create_directories(cwd_ / L"out" / L"sub");
  // The old file is longer than "hello\n", so any leftover tail would show in the comparison
  // below.
  test_support::write_file(cwd_ / L"out" / L"hello.txt", "an older and longer content");
  const std::wstring target = (cwd_ / L"out").wstring();
  const RunResult r = run_unzipper({L"-a", fixture("small.zip"), L"-t", target}, cwd_, root_ / L"io");
  EXPECT_EQ(r.exit_code, 0u) << r.err;
  EXPECT_EQ(tree(cwd_ / L"out"), (std::vector<std::string>{"hello.txt=hello\n", "sub/", "sub/inner.txt=inner\n"}));
}

// ---- Targets ------------------------------------------------------------------------

enum class TargetForm { Relative, Itself, DriveLowerCase, FolderOtherCase, ParentThenSibling, Missing, NonAscii };

struct TargetCase {
  TargetForm form;
  DWORD exit_code;
};
void PrintTo(const TargetCase& c, std::ostream* os) { *os << static_cast<int>(c.form); }

class ExtractTarget : public ScratchTest, public testing::WithParamInterface<TargetCase> {};

// Expected codes: "out" given relatively is refused with 3 even though it lies inside; the current
// directory itself passes, even with a lowercase drive letter; the folder name in another case is
// refused with 3; "cwd\\..\\sibling" passes and lands in root_/sibling; a missing target gives 1.
TEST_P(ExtractTarget, MustLieInsideTheCurrentDirectory) {
  const std::wstring cwd = cwd_.wstring();
  std::wstring target;
  fs::path lands;  // where the files go when the target passes
  switch (GetParam().form) {
    case TargetForm::Relative:
      fs::create_directories(cwd_ / L"out");
      target = L"out";
      break;
    case TargetForm::Itself:
      target = cwd;
      lands = cwd_;
      break;
    case TargetForm::DriveLowerCase:
      target = cwd;
      // Only the drive letter changes case.
      target[0] = static_cast<wchar_t>(towlower(target[0]));
      lands = cwd_;
      break;
    case TargetForm::FolderOtherCase:
      // Drops the 8 characters of "Work Dir" and appends them in lowercase.
      target = cwd.substr(0, cwd.size() - 8) + L"work dir";  // "Work Dir" in another case
      break;
    case TargetForm::ParentThenSibling:
      fs::create_directories(root_ / L"sibling");
      target = cwd + L"\\..\\sibling";
      lands = root_ / L"sibling";
      break;
    case TargetForm::Missing:
      target = cwd + L"\\missing\\deeper";
      break;
    case TargetForm::NonAscii:
      fs::create_directories(cwd_ / L"\u00fc\u65e5 d");
      target = cwd + L"\\\u00fc\u65e5 d";
      lands = cwd_ / L"\u00fc\u65e5 d";
      break;
  }
  const std::wstring archive = fixture("small.zip");
  const RunResult r = run_unzipper({L"--target", target, L"--archive", archive}, cwd_, root_ / L"io");
  EXPECT_EQ(r.exit_code, GetParam().exit_code);
  switch (GetParam().exit_code) {
    case 0:
      EXPECT_EQ(r.err, "");
      // Logged paths keep the target as given, without normalization; for ParentThenSibling they
      // still contain "\\..\\".
      EXPECT_EQ(records(r.out), (std::vector<std::string>{extracted(target + L"\\hello.txt"),
                                                          extracted(target + L"\\sub/inner.txt"),
                                                          finished(archive, target)}));
      EXPECT_EQ(read_file(lands / L"hello.txt"), "hello\n");
      break;
    case 1:
      EXPECT_EQ(r.err, "Error: Target directory not found: " + q(target) + "\n");
      EXPECT_EQ(tree(cwd_), std::vector<std::string>{});
      break;
    case 3:
      EXPECT_EQ(r.err, "Error: Target directory is not a child of the current directory: " + q(target) +
                           " is not a child of " + q(cwd) + "\n");
      // A refused target leaves no file in either place it could have gone.
      EXPECT_FALSE(fs::exists(cwd_ / L"out" / L"hello.txt"));
      EXPECT_FALSE(fs::exists(cwd_ / L"hello.txt"));
      break;
  }
  // Every failing run keeps stdout empty.
  if (GetParam().exit_code != 0) {
    EXPECT_EQ(r.out, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, ExtractTarget,
                         testing::Values(TargetCase{TargetForm::Relative, 3}, TargetCase{TargetForm::Itself, 0},
                                         TargetCase{TargetForm::DriveLowerCase, 0},
                                         TargetCase{TargetForm::FolderOtherCase, 3},
                                         TargetCase{TargetForm::ParentThenSibling, 0},
                                         TargetCase{TargetForm::Missing, 1}, TargetCase{TargetForm::NonAscii, 0}));

TEST_F(ScratchTest, MissingArchiveIsNotFound) {
  const std::wstring archive = cwd_.wstring() + L"\\no such.zip";
  const RunResult r = run_unzipper({L"-a", archive, L"-t", cwd_.wstring()}, cwd_, root_ / L"io");
  EXPECT_EQ(r.exit_code, 1u);
  EXPECT_EQ(r.err, "Error: Archive file not found: " + q(archive) + "\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(tree(cwd_), std::vector<std::string>{});
}

TEST_F(ScratchTest, ArchiveThatIsAFolderFails) {
  fs::create_directories(cwd_ / L"folder.zip");
  const RunResult r = run_unzipper({L"-a", L"folder.zip", L"-t", cwd_.wstring()}, cwd_, root_ / L"io");
  EXPECT_NE(r.exit_code, 0u);
  EXPECT_THAT(r.err, testing::StartsWith("Error: "));
  EXPECT_EQ(tree(cwd_), std::vector<std::string>{"folder.zip/"});
}

// ---- Command line ---------------------------------------------------------------------

const std::string kUsage = "Usage: " TARVELO_UNZIPPER_FILE " --archive <ARCHIVE> --target <TARGET>\n";
// The same layout as the parser's usage errors, with the real program's file name in kUsage.
std::string usage_error(const std::string& message) {
  return "error: " + message + "\n\n" + kUsage + "\nFor more information, try '--help'.\n";
}

enum class Arg { Archive, Target };
struct CliCase {
  std::string label;
  // Archive and Target are replaced by real paths at run time; a string may also carry "{A}" or
  // "{T}" inside it.
  std::vector<std::variant<std::wstring, Arg>> args;  // Archive/Target: the real paths
  DWORD exit_code;
  std::string stdout_text;  // "*" when extraction output is expected
  std::string stderr_text;
};
void PrintTo(const CliCase& c, std::ostream* os) { *os << c.label; }

class UnzipperCommandLine : public ScratchTest, public testing::WithParamInterface<CliCase> {};

TEST_P(UnzipperCommandLine, ExitCodeAndStreams) {
  const CliCase& c = GetParam();
  fs::create_directories(cwd_ / L"out");
  const std::wstring archive = fixture("small.zip");
  const std::wstring target = (cwd_ / L"out").wstring();
  std::vector<std::wstring> args;
  for (const auto& a : c.args) {
    if (const auto* s = std::get_if<std::wstring>(&a)) {
      std::wstring v = *s;
      for (auto [token, value] : {std::pair<std::wstring, std::wstring>{L"{A}", archive}, {L"{T}", target}})
        if (auto p = v.find(token); p != std::wstring::npos) v.replace(p, 3, value);
      args.push_back(v);
    } else {
      // A bare Arg stands for the whole argument.
      args.push_back(std::get<Arg>(a) == Arg::Archive ? archive : target);
    }
  }
  // For values that begin with "-".
  fs::copy_file(fixture("small.zip"), cwd_ / L"-small.zip");
  const RunResult r = run_unzipper(args, cwd_, root_ / L"io");
  EXPECT_EQ(r.exit_code, c.exit_code);
  EXPECT_EQ(r.err, c.stderr_text);
  // "*" expects three records (two "Extracted" and one success) and the extracted hello.txt.
  if (c.stdout_text == "*") {
    EXPECT_EQ(records(r.out).size(), 3u) << r.out;
    EXPECT_EQ(read_file(cwd_ / L"out" / L"hello.txt"), "hello\n");
  } else {
    EXPECT_EQ(r.out, c.stdout_text);
    // Cases that do not extract must leave the target empty.
    EXPECT_EQ(tree(cwd_ / L"out"), std::vector<std::string>{});
  }
}

const std::string kHelp = "Extract ZIP archives to a target directory\n\n" + kUsage +
                          "\nOptions:\n"
                          "  -a, --archive <ARCHIVE>  Path to the ZIP archive file\n"
                          "  -t, --target <TARGET>    Target directory to extract the archive to\n"
                          "  -h, --help               Print help\n";

// help_with_valid_options ends with exit code 0 and the help text, and extracts nothing even
// though both options name real paths.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnzipperCommandLine,
    testing::Values(
        CliCase{"none", {}, 2, "",
                usage_error("the following required arguments were not provided:\n  --archive <ARCHIVE>\n"
                            "  --target <TARGET>")},
        CliCase{"help_with_valid_options", {L"-a", Arg::Archive, L"--help", L"-t", Arg::Target}, 0, kHelp, ""},
        CliCase{"short_help", {L"-h"}, 0, kHelp, ""},
        CliCase{"version", {L"--version"}, 2, "", usage_error("unexpected argument '--version' found")},
        CliCase{"archive_twice",
                {L"-a", Arg::Archive, L"-t", Arg::Target, L"--archive", Arg::Archive},
                2,
                "",
                usage_error("the argument '--archive <ARCHIVE>' cannot be used multiple times")},
        CliCase{"empty_value",
                {L"--archive=", L"-t", Arg::Target},
                2,
                "",
                usage_error("a value is required for '--archive <ARCHIVE>' but none was supplied")},
        CliCase{"stray", {L"-a", Arg::Archive, L"-t", Arg::Target, L"extra"}, 2, "",
                usage_error("unexpected argument 'extra' found")},
        CliCase{"long_separate", {L"--archive", Arg::Archive, L"--target", Arg::Target}, 0, "*", ""},
        CliCase{"long_equals", {L"--archive={A}", L"--target={T}"}, 0, "*", ""},
        CliCase{"short_attached", {L"-a{A}", L"-t{T}"}, 0, "*", ""},
        CliCase{"target_first", {L"-t", Arg::Target, L"-a", Arg::Archive}, 0, "*", ""},
        CliCase{"long_value_with_dash", {L"--archive", L"-small.zip", L"--target", Arg::Target}, 0, "*", ""},
        CliCase{"short_value_with_dash", {L"-a", L"-small.zip", L"-t", Arg::Target}, 0, "*", ""}));

}  // namespace
