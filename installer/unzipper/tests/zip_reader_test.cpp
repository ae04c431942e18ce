// The reader against archives written by Info-ZIP zip, 7z and Python's
// zipfile (tests/make_archives.py, run by the build).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/src/result.hpp"
#include "base/src/utf.hpp"
#include "installer/unzipper/src/zip_reader.hpp"
#include "installer/unzipper/tests/fixtures.hpp"
#include "test_support/src/test_support.hpp"

namespace {

using unzip::ZipArchive;

// Loads a fixture archive into a byte vector. A missing file is only an EXPECT failure, so the
// test goes on and also fails on whatever bytes it got.
std::vector<std::uint8_t> load(const std::string& name) {
  const std::filesystem::path path = unzip_test::fixture(name);
  EXPECT_TRUE(test_support::file_exists(path)) << name;
  const std::string bytes = test_support::read_file(path);
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

// Names are compared and printed as UTF-8 so that gtest failure messages show them readably rather
// than as UTF-16 code units.
std::string u8(std::u16string_view s) { return base::utf16_to_utf8_lossy(s); }

// "=" and the content, "#" and the size, or "!" and the error text.
std::string outcome(ZipArchive& zip, std::size_t index) {
  // A reader the archive refuses to create, for example for an encrypted entry or an unsupported
  // method, is reported in the same "!" form as a failure during reading.
  auto reader = zip.reader(index);
  if (!reader) return "!" + to_log_text(reader.error());
  std::string data;
  std::array<std::uint8_t, 8192> buf;
  // Reads until a read returns zero bytes. An error at any point discards what was read and yields
  // only the error, so a checksum mismatch found at the end shows as "!Invalid checksum" and not
  // as content.
  for (;;) {
    auto n = reader->read(buf);
    if (!n) return "!" + to_log_text(n.error());
    if (*n == 0) break;
    data.append(reinterpret_cast<const char*>(buf.data()), *n);
  }
  // Content over 64 bytes is reduced to its size to keep the expectations short: a 200000-byte
  // file gives "#200000", and an empty file gives "=".
  return data.size() > 64 ? "#" + std::to_string(data.size()) : "=" + data;
}

// One parameterised case: the fixture file, the exact open error expected, and each entry's name
// with its outcome() string.
struct ReaderCase {
  std::string file;
  std::string open_error;                          // empty: opens
  // Names are the UTF-16 text the archive reports, including replacement characters and embedded
  // NULs, listed in the order entry(i) returns them.
  std::vector<std::pair<std::u16string, std::string>> entries;  // in directory order
};

// Lets gtest label a failing case by its fixture file name instead of dumping the struct's bytes.
void PrintTo(const ReaderCase& c, std::ostream* os) { *os << c.file; }

class ZipReader : public testing::TestWithParam<ReaderCase> {};

// If open_error is set, open must fail with exactly that log text and no entries are checked.
// Otherwise every entry's name and outcome must match, position by position.
TEST_P(ZipReader, ReadsEntriesAsListed) {
  const ReaderCase& c = GetParam();
  const std::vector<std::uint8_t> bytes = load(c.file);
  unzip::MemorySource source(bytes);
  auto zip = ZipArchive::open(source);
  if (!c.open_error.empty()) {
    ASSERT_FALSE(zip);
    EXPECT_EQ(to_log_text(zip.error()), c.open_error);
    return;
  }
  ASSERT_TRUE(zip) << to_log_text(zip.error());
  std::vector<std::pair<std::u16string, std::string>> got;
  // Every entry is read, including ones named like "../evil.txt". The expectations list such names
  // exactly as stored.
  for (std::size_t i = 0; i < zip->size(); ++i) got.emplace_back(zip->entry(i).name, outcome(*zip, i));
  // ASSERT rather than EXPECT, so the indexed loop below cannot run past the end of either vector.
  ASSERT_EQ(got.size(), c.entries.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(u8(got[i].first), u8(c.entries[i].first)) << "entry " << i;
    EXPECT_EQ(got[i].second, c.entries[i].second) << u8(got[i].first);
  }
}

// 4000 repetitive lines, far over 64 bytes, so entries holding this text are compared by size
// through kTextSize.
const std::string kText = [] {
  std::string s;
  for (int i = 0; i < 4000; ++i) s += "line " + std::to_string(i) + " of some compressible text\n";
  return s;
}();
const std::string kTextSize = "#" + std::to_string(kText.size());
// Outcomes for entries the reader refuses outright. They are shared by the encrypted and
// unsupported-method fixtures.
const std::string kPassword = "!unsupported Zip archive: Password required to decrypt file";
const std::string kMethod = "!unsupported Zip archive: Compression method not supported";

// Per-entry failures such as a password, an unsupported method or bad data leave the neighbouring
// entries readable. Damaged directory, end-record or extra-field data fails the whole open with
// the listed text.
INSTANTIATE_TEST_SUITE_P(
    Archives, ZipReader,
    testing::Values(
        ReaderCase{"names.zip",
                   "",
                   {{u"a/", "="},
                    {u"a/b.txt", "=B"},
                    {u"../evil.txt", "=evil"},
                    {u"C:/x.txt", "=x"},
                    {u"/x.txt", "=x"},
                    {u"\\x.txt", "=x"},
                    {u"a/../b.txt", "=AB"},
                    {u"a/../../b.txt", "=up"},
                    {std::u16string(u"nul\0name.txt", 12), "=nul"},
                    {u"d/e/f.txt", "=F"},
                    {u"caf\u00e9.txt", "=C"},
                    {u"\u65e5\u672c.txt", "=J"},
                    {u"bad\ufffd(\ufffd.txt", "=U"}}},
        ReaderCase{"encrypted_zip.zip", "", {{u"1.txt", "=one\n"}, {u"2.txt", kPassword}, {u"3.txt", "=three\n"}}},
        ReaderCase{"encrypted_7z.zip", "", {{u"1.txt", "=one\n"}, {u"2.txt", kPassword}, {u"3.txt", "=three\n"}}},
        // 7z stores the tiny file and compresses the other one with LZMA.
        ReaderCase{"lzma_7z.zip", "", {{u"1.txt", "=one\n"}, {u"big.txt", kMethod}}},
        ReaderCase{"bzip2_unsafe.zip", "", {{u"ok.txt", "=ok"}, {u"../bz.txt", kMethod}}},
        ReaderCase{"crc.zip", "", {{u"c.txt", "!Invalid checksum"}}},
        ReaderCase{"bad_deflate.zip", "", {{u"ok.txt", "=fine"}, {u"d.txt", "!corrupt deflate stream"}}},
        ReaderCase{"cut_deflate.zip", "", {{u"cut.txt", "!Invalid checksum"}}},
        ReaderCase{"unfinished_deflate.zip", "", {{u"unfinished.txt", "!corrupt deflate stream"}}},
        ReaderCase{"dup.zip", "", {{u"x.txt", "=second"}, {u"y.txt", "=Y"}}},
        ReaderCase{"empty.zip", "", {}},
        ReaderCase{"notzip.txt", "invalid Zip archive: Could not find central directory end", {}},
        ReaderCase{"short.bin", "invalid Zip archive: Invalid zip header", {}},
        ReaderCase{"aes_length.zip", "unsupported Zip archive: AES extra data field has an unsupported length", {}},
        ReaderCase{"aes_vendor.zip", "invalid Zip archive: Invalid AES vendor", {}},
        ReaderCase{"aes_version.zip", "invalid Zip archive: Invalid AES vendor version", {}},
        ReaderCase{"aes_strength.zip", "invalid Zip archive: Invalid AES encryption strength", {}},
        ReaderCase{"aes_missing.zip", "invalid Zip archive: AES encryption without AES extra data field", {}},
        ReaderCase{"aes_without_flag.zip", "", {{u"first.txt", "=1"}, {u"e.txt", "!The password provided is incorrect"}}},
        ReaderCase{"timestamp_length.zip", "i/o error: flags and len don't match in extended timestamp field", {}},
        ReaderCase{"timestamp_flags.zip", "i/o error: found unsupported timestamps in the extended timestamp header",
                   {}},
        ReaderCase{"local_signature.zip",
                   "",
                   {{u"hello.txt", "=hello\n"}, {u"sub/inner.txt", "!invalid Zip archive: Invalid local file header"}}},
        ReaderCase{"central_signature.zip", "invalid Zip archive: Invalid Central Directory header", {}},
        ReaderCase{"multidisk.zip", "unsupported Zip archive: Support for multi-disk files is not implemented", {}},
        ReaderCase{"zip64_count_mismatch.zip", "invalid Zip archive: ZIP32 and ZIP64 file counts don't match", {}},
        // End records in the comment that each claim one entry more than their directory holds.
        ReaderCase{"fake_ends.zip", "invalid Zip archive: Invalid Central Directory header", {}},
        ReaderCase{"fake_ends_chain.zip", "invalid Zip archive: Invalid Central Directory header", {}},
        ReaderCase{"fake_ends_readable.zip", "", {{u"hello.txt", "=hello\n"}, {u"sub/inner.txt", "=inner\n"}}}));

// Counts the bytes read; past its limit every read fails, so that a reader
// that keeps going shows at once.
class MeteredSource final : public unzip::ByteSource {
 public:
  // Wraps a MemorySource. The limit applies to the total of bytes returned by successful reads.
  MeteredSource(std::span<const std::uint8_t> bytes, std::uint64_t limit) : inner_(bytes), limit_(limit) {}
  base::Result<std::uint64_t, unzip::Error> size() override { return inner_.size(); }
  base::Result<std::size_t, unzip::Error> read_at(std::uint64_t offset, std::span<std::uint8_t> out) override {
    // The limit is checked before reading, so the total may pass it by up to one read's size. Only
    // the next read after that fails and sets over_.
    if (read_ > limit_) {
      over_ = true;
      return base::unexpected(unzip::Error{unzip::ErrorKind::Other, "read limit reached"});
    }
    auto n = inner_.read_at(offset, out);
    // Failed inner reads add nothing to the count.
    if (n) read_ += *n;
    return n;
  }
  std::uint64_t bytes_read() const { return read_; }
  bool went_over() const { return over_; }

 private:
  unzip::MemorySource inner_;
  std::uint64_t limit_;
  std::uint64_t read_ = 0;
  bool over_ = false;
};

// Fake end records must not make open reread the archive over and over. Each refusal has to finish
// within eight times the file's size in bytes read.
TEST(ZipReader, RefusalReadsASmallMultipleOfTheArchive) {
  for (const std::string file : {"fake_ends.zip", "fake_ends_chain.zip"}) {
    const std::vector<std::uint8_t> bytes = load(file);
    MeteredSource source(bytes, 8 * bytes.size());
    auto zip = ZipArchive::open(source);
    EXPECT_FALSE(zip) << file;
    EXPECT_FALSE(source.went_over()) << file << ": " << source.bytes_read() << " bytes read of " << bytes.size();
  }
  // Reading a valid archive of about the same size, for scale.
  const std::vector<std::uint8_t> many = load("many.zip");
  // A valid archive opens having read at most twice its size, which shows how generous the
  // eight-fold bound above is.
  MeteredSource source(many, 8 * many.size());
  ASSERT_TRUE(ZipArchive::open(source));
  EXPECT_LE(source.bytes_read(), 2 * many.size());
}

// Trees packed by other tools: every entry is found and reads back whole.
struct TreeCase {
  std::string file;
};
// Names a failing case by its fixture file.
void PrintTo(const TreeCase& c, std::ostream* os) { *os << c.file; }
class ZipReaderTree : public testing::TestWithParam<TreeCase> {};

// Collects outcomes into a map keyed by name, so the entry order each tool chose does not matter.
TEST_P(ZipReaderTree, ReadsEveryFile) {
  const std::vector<std::uint8_t> bytes = load(GetParam().file);
  unzip::MemorySource source(bytes);
  auto zip = ZipArchive::open(source);
  ASSERT_TRUE(zip) << to_log_text(zip.error());
  std::map<std::string, std::string> files;
  for (std::size_t i = 0; i < zip->size(); ++i) {
    std::string name = u8(zip->entry(i).name);
    // Drops a leading "./" that some tools store, so "./top.txt" is compared as "top.txt".
    if (name.rfind("./", 0) == 0) name.erase(0, 2);
    // Directory entries are still read before being skipped, so a reader failure on them would be
    // exercised even though their outcome is not compared.
    const std::string got = outcome(*zip, i);
    // Names ending in '/' are directories and are left out of the comparison.
    if (!name.empty() && name.back() == '/') continue;
    files[name] = got;
  }
  const std::map<std::string, std::string> expected = {
      {"docs/readme.txt", kTextSize}, {"docs/empty.txt", "="}, {"bin/random.bin", "#200000"}, {"top.txt", "=top\n"}};
  EXPECT_EQ(files, expected);
}

INSTANTIATE_TEST_SUITE_P(Tools, ZipReaderTree,
                         testing::Values(TreeCase{"infozip.zip"}, TreeCase{"7z.zip"}, TreeCase{"zip64_forced.zip"}));

// 65540 entries do not fit the 16-bit count of the classic end record, so open has to take the
// count from the ZIP64 record. The last entry is read to show that it is reachable.
TEST(ZipReader, Zip64DirectoryWithMoreThan65535Entries) {
  const std::vector<std::uint8_t> bytes = load("many.zip");
  unzip::MemorySource source(bytes);
  auto zip = ZipArchive::open(source);
  ASSERT_TRUE(zip) << to_log_text(zip.error());
  ASSERT_EQ(zip->size(), 65540u);
  EXPECT_EQ(u8(zip->entry(0).name), "f00000");
  EXPECT_EQ(u8(zip->entry(65539).name), "f65539");
  EXPECT_EQ(outcome(*zip, 65539), "=");
}

// 1000 junk bytes are placed before a valid archive. The entries must still be found and read, so
// offsets cannot be taken as absolute file positions.
TEST(ZipReader, PrependedBytesShiftEveryOffset) {
  std::vector<std::uint8_t> bytes(1000, 'x');
  const std::vector<std::uint8_t> zip_bytes = load("small.zip");
  bytes.insert(bytes.end(), zip_bytes.begin(), zip_bytes.end());
  unzip::MemorySource source(bytes);
  auto zip = ZipArchive::open(source);
  ASSERT_TRUE(zip) << to_log_text(zip.error());
  ASSERT_EQ(zip->size(), 2u);
  EXPECT_EQ(outcome(*zip, 0), "=hello\n");
}

TEST(ZipReader, TruncationIsNeverASilentSuccess) {
  const std::vector<std::uint8_t> full = load("infozip.zip");
  // Cut anywhere: the archive no longer opens, or some entry fails.
  for (std::size_t cut : {full.size() - 1, full.size() - 30, full.size() / 2, std::size_t{100}}) {
    std::vector<std::uint8_t> bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut));
    unzip::MemorySource source(bytes);
    auto zip = ZipArchive::open(source);
    if (!zip) continue;
    bool failed = false;
    // outcome() always returns a string beginning with '=', '#' or '!', so front() always has a
    // character to look at.
    for (std::size_t i = 0; i < zip->size(); ++i) failed |= outcome(*zip, i).front() == '!';
    EXPECT_TRUE(failed) << "cut at " << cut;
  }
}

// The raw bytes of a name and the UTF-16 text they must decode to.
struct NameCase {
  std::vector<std::uint8_t> raw;
  std::u16string expected;
};
// Prints the raw bytes as lowercase hex pairs, so {0xC3, 0xA9} prints as "c3a9".
void PrintTo(const NameCase& c, std::ostream* os) {
  static const char* const kHex = "0123456789abcdef";
  for (std::uint8_t b : c.raw) *os << kHex[b >> 4] << kHex[b & 15];
}
class Utf8Names : public testing::TestWithParam<NameCase> {};

// Compared as UTF-8 for a readable message, then as UTF-16, so a difference that the lossy
// conversion might hide still fails.
TEST_P(Utf8Names, ReplacesEachMaximalBadSequence) {
  EXPECT_EQ(u8(unzip::decode_utf8_lossy(GetParam().raw)), u8(GetParam().expected));
  EXPECT_EQ(unzip::decode_utf8_lossy(GetParam().raw), GetParam().expected);
}

// Each maximal ill-formed sequence becomes a single U+FFFD. E2 82 followed by '(' gives one
// replacement and then '('. An encoded surrogate, ED A0 80, gives three, because no prefix of it
// is valid.
INSTANTIATE_TEST_SUITE_P(
    Sequences, Utf8Names,
    testing::Values(NameCase{{'a', 0xC3, 0xA9}, u"a\u00e9"}, NameCase{{0xF0, 0x9F, 0x98, 0x80}, u"\U0001F600"},
                    NameCase{{0xE2, 0x82, '('}, u"\ufffd("}, NameCase{{0xFF, 0xFE}, u"\ufffd\ufffd"},
                    NameCase{{0xED, 0xA0, 0x80}, u"\ufffd\ufffd\ufffd"},  // an encoded surrogate
                    NameCase{{0xC0, 0xAF}, u"\ufffd\ufffd"},              // overlong
                    NameCase{{0xF4, 0x90, 0x80, 0x80}, u"\ufffd\ufffd\ufffd\ufffd"},
                    NameCase{{0xF0, 0x9F, 0x98}, u"\ufffd"}));

// ASCII bytes pass through unchanged, and high bytes map through the CP437 table, so 0x80 becomes
// U+00C7 and 0xFF becomes U+00A0.
TEST(Cp437Names, HighHalfMapsToItsCharacters) {
  const std::vector<std::uint8_t> raw = {'A', 0x80, 0x82, 0x9E, 0xB0, 0xE1, 0xFF};
  EXPECT_EQ(unzip::decode_cp437(raw), u"A\u00c7\u00e9\u20a7\u2591\u00df\u00a0");
}

}  // namespace

namespace {

// A ReadAheadSource with a 256-byte window must return, for any offset and size, the same bytes as
// reading the data directly.
TEST(ReadAheadSource, ServesTheSameBytesAsItsSource) {
  std::vector<std::uint8_t> bytes(5000);
  // Each byte depends on its offset, so bytes served from the wrong position in the window show up
  // as a mismatch.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  unzip::MemorySource inner(bytes);
  unzip::ReadAheadSource source(inner, 256);
  struct Read {
    std::uint64_t offset;
    std::size_t size;
  };
  // Inside the window, across its end, backwards, larger than the window, past the end.
  for (const Read r : {Read{0, 10}, Read{10, 300}, Read{250, 20}, Read{100, 5}, Read{4990, 64}, Read{1000, 1000},
                       Read{5000, 8}, Read{7000, 8}}) {
    std::vector<std::uint8_t> got;
    std::uint64_t at = r.offset;
    // read_at may return fewer bytes than asked for. The loop keeps reading from the advanced
    // offset until the size is met or a read returns zero at the end.
    while (got.size() < r.size) {
      std::vector<std::uint8_t> buf(r.size - got.size());
      auto n = source.read_at(at, buf);
      // Reads at or past the end must succeed with zero bytes and not fail, as Read{7000, 8}
      // checks.
      ASSERT_TRUE(n);
      if (*n == 0) break;
      got.insert(got.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
      at += *n;
    }
    // The expected length is zero at or past the end, and otherwise the size clipped to the bytes
    // that remain. For example, Read{4990, 64} expects 10 bytes and Read{5000, 8} expects none.
    const std::size_t avail = r.offset >= bytes.size() ? 0 : std::min<std::size_t>(r.size, bytes.size() - r.offset);
    EXPECT_EQ(got, std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(r.offset, bytes.size())),
                                             bytes.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(r.offset, bytes.size()) + avail)))
        << r.offset << "+" << r.size;
  }
}

}  // namespace
