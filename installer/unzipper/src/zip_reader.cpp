#include "installer/unzipper/src/zip_reader.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <unordered_map>

namespace unzip {
namespace {

constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kZip64EndSig = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSig = 0x07064b50;

constexpr std::size_t kEndSize = 22;
constexpr std::size_t kMaxComment = 0xFFFF;
constexpr std::size_t kLocatorSize = 20;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;
constexpr std::uint32_t kZip64Bytes = 0xFFFFFFFF;
constexpr std::uint16_t kZip64Count = 0xFFFF;

// Large reads keep the number of calls into the file system low.
constexpr std::size_t kReadChunk = 256 * 1024;

// What the search for the central directory may read, as a multiple of the
// archive's size plus a base; each read outside the tail also counts a fixed
// charge, for what a call into the file system costs beyond its bytes.
constexpr std::uint64_t kSearchBudgetFactor = 4;
constexpr std::uint64_t kSearchBudgetBase = 4 * 1024 * 1024;
constexpr std::uint64_t kReadCharge = 64 * 1024;
constexpr std::uint64_t kMaxBudgeted = std::numeric_limits<std::uint64_t>::max() / (2 * kSearchBudgetFactor);

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t le64(const std::uint8_t* p) { return le32(p) | (static_cast<std::uint64_t>(le32(p + 4)) << 32); }

// Reads as much as the source has, up to out.size().
base::Result<std::size_t, Error> read_full(ByteSource& source, std::uint64_t offset, std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    auto n = source.read_at(offset + done, out.subspan(done));
    if (!n) return base::unexpected(std::move(n).error());
    if (*n == 0) break;
    done += *n;
  }
  return done;
}

base::Result<void, ZipError> read_exact(ByteSource& source, std::uint64_t offset, std::span<std::uint8_t> out) {
  auto n = read_full(source, offset, out);
  if (!n) return base::unexpected(ZipError::from_io(std::move(n).error()));
  if (*n < out.size()) return base::unexpected(ZipError::from_io(unexpected_eof()));
  return {};
}

// Sequential reads of the central directory through one large buffer.
class Cursor {
 public:
  Cursor(ByteSource& source, std::uint64_t pos) : source_(source), pos_(pos) {}

  base::Result<void, ZipError> read(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
      if (off_ == len_) {
        if (buf_.empty()) buf_.resize(kReadChunk);
        auto n = read_full(source_, pos_, buf_);
        if (!n) return base::unexpected(ZipError::from_io(std::move(n).error()));
        if (*n == 0) return base::unexpected(ZipError::from_io(unexpected_eof()));
        pos_ += *n;
        off_ = 0;
        len_ = *n;
      }
      std::size_t take = std::min(out.size() - done, len_ - off_);
      std::memcpy(out.data() + done, buf_.data() + off_, take);
      off_ += take;
      done += take;
    }
    return {};
  }

 private:
  ByteSource& source_;
  std::uint64_t pos_;
  std::vector<std::uint8_t> buf_;
  std::size_t off_ = 0;
  std::size_t len_ = 0;
};

// Reads the fields of one extra-data block; running past its end is an I/O error.
class FieldReader {
 public:
  explicit FieldReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::size_t pos() const { return pos_; }
  bool at_end() const { return pos_ >= bytes_.size(); }
  void skip(std::size_t n) { pos_ += n; }
  base::Result<void, ZipError> need(std::size_t n) const {
    if (pos_ > bytes_.size() || bytes_.size() - pos_ < n) return base::unexpected(ZipError::from_io(unexpected_eof()));
    return {};
  }
  std::uint8_t u8() { return bytes_[pos_++]; }
  std::uint16_t u16() { auto v = le16(&bytes_[pos_]); pos_ += 2; return v; }
  std::uint64_t u64() { auto v = le64(&bytes_[pos_]); pos_ += 8; return v; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

struct EndRecord {
  std::uint64_t pos = 0;
  std::uint16_t disk = 0;
  std::uint16_t disk_with_cd = 0;
  std::uint16_t files_this_disk = 0;
  std::uint16_t files = 0;
  std::uint32_t cd_size = 0;
  std::uint32_t cd_offset = 0;
};

struct DirInfo {
  std::uint64_t archive_offset = 0;
  std::uint64_t directory_start = 0;
  std::uint64_t number_of_files = 0;
  std::uint32_t disk_number = 0;
  std::uint32_t disk_with_cd = 0;
  std::uint64_t directory_size = 0;  // as the end record declares it; the directory ends before the record
};

// The reads of the search for the central directory. Reads inside the tail
// already in memory cost nothing; the others draw on a budget, so that
// refusing an archive costs a few times what reading a valid one does. Once
// the budget is spent every read fails and exhausted() tells why.
class SearchSource final : public ByteSource {
 public:
  SearchSource(ByteSource& inner, std::uint64_t size, std::uint64_t tail_start, std::span<const std::uint8_t> tail)
      : inner_(inner), size_(size), tail_start_(tail_start), tail_(tail),
        budget_(size < kMaxBudgeted ? kSearchBudgetFactor * size + kSearchBudgetBase
                                    : std::numeric_limits<std::uint64_t>::max()) {}

  base::Result<std::uint64_t, Error> size() override { return size_; }

  base::Result<std::size_t, Error> read_at(std::uint64_t offset, std::span<std::uint8_t> out) override {
    if (offset >= tail_start_ && offset - tail_start_ < tail_.size()) {
      const auto from = tail_.subspan(static_cast<std::size_t>(offset - tail_start_));
      const std::size_t n = std::min(out.size(), from.size());
      std::memcpy(out.data(), from.data(), n);
      return n;
    }
    if (spent_ >= budget_) {
      exhausted_ = true;
      return base::unexpected(Error{ErrorKind::Other, "central directory search limit reached"});
    }
    auto n = inner_.read_at(offset, out);
    if (n) spent_ += *n + kReadCharge;
    return n;
  }

  bool exhausted() const noexcept { return exhausted_; }
  std::uint64_t archive_size() const noexcept { return size_; }

 private:
  ByteSource& inner_;
  std::uint64_t size_;
  std::uint64_t tail_start_;
  std::span<const std::uint8_t> tail_;
  std::uint64_t budget_;
  std::uint64_t spent_ = 0;
  bool exhausted_ = false;
};

// What reading a directory from one start has shown: `good` headers without a
// fault, then `failure` if one followed. End records that point at the same
// start get the same answer without reading it again: whether a header reads
// depends on its bytes only. Only an entry offset so large that adding the
// archive offset could overflow depends on the end record too; then the
// answer is not reused.
struct DirectoryWalk {
  std::uint64_t good = 0;
  std::optional<ZipError> failure;
  bool offset_near_limit = false;
};

// Collects the failures of every candidate directory; unsupported reasons win.
struct Failures {
  std::vector<ZipError> unsupported;
  std::vector<ZipError> other;
  void add(ZipError e) {
    (e.kind == ZipError::Kind::UnsupportedArchive ? unsupported : other).push_back(std::move(e));
  }
  ZipError best() && { return unsupported.empty() ? std::move(other.front()) : std::move(unsupported.front()); }
};

base::Result<DirInfo, ZipError> zip32_info(const EndRecord& end) {
  const std::uint64_t span = std::uint64_t{end.cd_size} + end.cd_offset;
  if (span > end.pos) return base::unexpected(ZipError::invalid("Invalid central directory size or offset"));
  const std::uint64_t archive_offset = end.pos - span;
  return DirInfo{archive_offset, end.cd_offset + archive_offset, end.files_this_disk, end.disk, end.disk_with_cd,
                 end.cd_size};
}

base::Result<DirInfo, ZipError> zip64_info(ByteSource& source, const EndRecord& end) {
  std::array<std::uint8_t, kLocatorSize> loc{};
  if (end.pos < kLocatorSize)
    return base::unexpected(ZipError::invalid("Invalid zip64 locator digital signature header"));
  if (auto s = read_exact(source, end.pos - kLocatorSize, loc); !s) return base::unexpected(std::move(s).error());
  if (le32(loc.data()) != kZip64LocatorSig)
    return base::unexpected(ZipError::invalid("Invalid zip64 locator digital signature header"));
  const std::uint64_t nominal = le64(loc.data() + 8);
  if (end.pos < kLocatorSize + kZip64EndSize)
    return base::unexpected(ZipError::invalid("File cannot contain ZIP64 central directory end"));
  const std::uint64_t last_start = end.pos - kLocatorSize - kZip64EndSize;

  // The record sits at its recorded offset, or later when bytes were prepended to the archive.
  std::optional<std::uint64_t> found;
  std::vector<std::uint8_t> buf;
  for (std::uint64_t at = nominal; at <= last_start && !found;) {
    const std::uint64_t want = std::min<std::uint64_t>(kReadChunk, last_start - at + 4);
    buf.resize(static_cast<std::size_t>(want));
    if (auto s = read_exact(source, at, buf); !s) return base::unexpected(std::move(s).error());
    for (std::size_t i = 0; i + 4 <= buf.size(); ++i) {
      if (le32(&buf[i]) == kZip64EndSig) {
        found = at + i;
        break;
      }
    }
    at += want - 3;
  }
  if (!found) return base::unexpected(ZipError::invalid("Could not find ZIP64 central directory end"));

  std::array<std::uint8_t, kZip64EndSize> rec{};
  if (auto s = read_exact(source, *found, rec); !s) return base::unexpected(std::move(s).error());
  const std::uint16_t made_by = le16(&rec[12]);
  const std::uint16_t needed = le16(&rec[14]);
  const std::uint32_t disk = le32(&rec[16]);
  const std::uint32_t disk_with_cd = le32(&rec[20]);
  const std::uint64_t files_this_disk = le64(&rec[24]);
  const std::uint64_t files = le64(&rec[32]);
  const std::uint64_t cd_size = le64(&rec[40]);
  const std::uint64_t cd_offset = le64(&rec[48]);
  const std::uint64_t archive_offset = *found - nominal;

  if (cd_offset > std::numeric_limits<std::uint64_t>::max() - archive_offset)
    return base::unexpected(ZipError::invalid("Invalid central directory size or offset"));
  const std::uint64_t directory_start = cd_offset + archive_offset;
  if (directory_start > last_start || cd_size > *found - directory_start)
    return base::unexpected(ZipError::invalid("Invalid central directory size or offset"));
  if (files_this_disk > files)
    return base::unexpected(
        ZipError::invalid("ZIP64 footer indicates more files on this disk than in the whole archive"));
  if (needed > made_by)
    return base::unexpected(ZipError::invalid(
        "ZIP64 footer indicates a new version is needed to extract this archive than the version that wrote it"));
  if (end.files != kZip64Count && end.files != files)
    return base::unexpected(ZipError::invalid("ZIP32 and ZIP64 file counts don't match"));
  if (end.disk != kZip64Count && end.disk != disk)
    return base::unexpected(ZipError::invalid("ZIP32 and ZIP64 disk numbers don't match"));
  if (end.disk_with_cd != kZip64Count && end.disk_with_cd != disk_with_cd)
    return base::unexpected(ZipError::invalid("ZIP32 and ZIP64 last-disk numbers don't match"));
  return DirInfo{archive_offset, directory_start, files, disk, disk_with_cd, cd_size};
}

base::Result<void, ZipError> parse_extra(Entry& e, std::span<const std::uint8_t> extra) {
  FieldReader r(extra);
  while (!r.at_end()) {
    if (auto s = r.need(4); !s) return s;
    const std::uint16_t kind = r.u16();
    const std::uint16_t len = r.u16();
    switch (kind) {
      case 0x0001: {  // ZIP64 sizes and offset, present where the header holds the marker
        std::size_t used = 0;
        for (std::uint64_t* field : {&e.uncompressed_size, &e.compressed_size, &e.header_offset}) {
          if (len >= 24 || *field == kZip64Bytes) {
            if (auto s = r.need(8); !s) return s;
            *field = r.u64();
            used += 8;
          }
        }
        if (used > len) return base::unexpected(ZipError::invalid("ZIP64 extra-data field is the wrong length"));
        r.skip(len - used);
        break;
      }
      case 0x9901: {  // WinZip AES
        if (len != 7) return base::unexpected(ZipError::unsupported("AES extra data field has an unsupported length"));
        if (auto s = r.need(7); !s) return s;
        const std::uint16_t vendor_version = r.u16();
        const std::uint16_t vendor = r.u16();
        const std::uint8_t strength = r.u8();
        const std::uint16_t method = r.u16();
        if (vendor != 0x4541) return base::unexpected(ZipError::invalid("Invalid AES vendor"));
        if (vendor_version != 1 && vendor_version != 2)
          return base::unexpected(ZipError::invalid("Invalid AES vendor version"));
        if (strength < 1 || strength > 3) return base::unexpected(ZipError::invalid("Invalid AES encryption strength"));
        e.aes = AesInfo{vendor_version, strength};
        e.method = method;
        break;
      }
      case 0x5455: {  // extended timestamp
        if (auto s = r.need(1); !s) return s;
        const std::uint8_t flags = r.u8();
        if (len != 5 && len != 1u + 4u * static_cast<unsigned>(std::popcount(flags)))
          return base::unexpected(
              ZipError::from_io({ErrorKind::Other, "flags and len don't match in extended timestamp field"}));
        if ((flags & 0xF8) != 0)
          return base::unexpected(
              ZipError::from_io({ErrorKind::Other, "found unsupported timestamps in the extended timestamp header"}));
        std::size_t times = 0;
        if ((flags & 1) || len == 5) ++times;
        if ((flags & 2) && len > 5) ++times;
        if ((flags & 4) && len > 5) ++times;
        if (auto s = r.need(4 * times); !s) return s;
        r.skip(4 * times);
        break;
      }
      default:
        r.skip(len);
        break;
    }
  }
  return {};
}

// One central header, judged by its bytes alone; header_offset is as stored.
base::Result<Entry, ZipError> read_central_entry(Cursor& cur) {
  std::array<std::uint8_t, kCentralSize> h{};
  if (auto s = cur.read(h); !s) return base::unexpected(std::move(s).error());
  if (le32(h.data()) != kCentralSig) return base::unexpected(ZipError::invalid("Invalid Central Directory header"));
  Entry e;
  e.flags = le16(&h[8]);
  e.method = le16(&h[10]);
  e.crc32 = le32(&h[16]);
  e.compressed_size = le32(&h[20]);
  e.uncompressed_size = le32(&h[24]);
  const std::size_t name_len = le16(&h[28]);
  const std::size_t extra_len = le16(&h[30]);
  const std::size_t comment_len = le16(&h[32]);
  e.header_offset = le32(&h[42]);

  std::vector<std::uint8_t> var(name_len + extra_len + comment_len);
  if (auto s = cur.read(var); !s) return base::unexpected(std::move(s).error());
  const std::span<const std::uint8_t> name(var.data(), name_len);
  e.name = (e.flags & (1u << 11)) ? decode_utf8_lossy(name) : decode_cp437(name);
  if (auto s = parse_extra(e, std::span<const std::uint8_t>(var.data() + name_len, extra_len)); !s)
    return base::unexpected(std::move(s).error());
  if (e.method == kMethodAes && !e.aes)
    return base::unexpected(ZipError::invalid("AES encryption without AES extra data field"));
  return e;
}

base::Result<std::vector<Entry>, ZipError> read_central_directory(SearchSource& source, const DirInfo& info,
                                                                  DirectoryWalk& walk) {
  if (info.disk_number != info.disk_with_cd)
    return base::unexpected(ZipError::unsupported("Support for multi-disk files is not implemented"));
  const std::uint64_t files = info.number_of_files;
  if (files > 0) {
    // Cheap tests first: the headers must fit in the declared directory, and the first must begin as one.
    if (info.directory_size / kCentralSize < files)
      return base::unexpected(ZipError::invalid("Invalid central directory size or offset"));
    if (!walk.offset_near_limit && walk.failure && files > walk.good) return base::unexpected(*walk.failure);
    if (walk.good == 0 && !walk.failure) {
      std::array<std::uint8_t, 4> sig{};
      if (auto s = read_exact(source, info.directory_start, sig); !s) return base::unexpected(std::move(s).error());
      if (le32(sig.data()) != kCentralSig) {
        walk.failure = ZipError::invalid("Invalid Central Directory header");
        return base::unexpected(*walk.failure);
      }
    }
  }
  constexpr std::uint64_t kMaxOffset = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t archive_size = source.archive_size();
  std::vector<Entry> entries;
  std::unordered_map<std::u16string, std::size_t> by_name;
  entries.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(files, 1u << 16)));
  Cursor cur(source, info.directory_start);
  for (std::uint64_t i = 0; i < files; ++i) {
    auto e = read_central_entry(cur);
    if (!e) {
      if (!source.exhausted()) {
        walk.good = i;
        walk.failure = e.error();
      }
      return base::unexpected(std::move(e).error());
    }
    if (e->header_offset > kMaxOffset - archive_size) walk.offset_near_limit = true;
    if (e->header_offset > kMaxOffset - info.archive_offset)
      return base::unexpected(ZipError::invalid("Archive header is too large"));
    e->header_offset += info.archive_offset;
    // One entry per name: a later duplicate replaces the earlier one in its place.
    auto [it, inserted] = by_name.try_emplace(e->name, entries.size());
    if (inserted) {
      entries.push_back(std::move(e).value());
    } else {
      entries[it->second] = std::move(e).value();
    }
  }
  walk.good = std::max(walk.good, files);
  return entries;
}

}  // namespace

std::string to_log_text(const ZipError& error) {
  switch (error.kind) {
    case ZipError::Kind::Io: return "i/o error: " + error.detail;
    case ZipError::Kind::InvalidArchive: return "invalid Zip archive: " + error.detail;
    case ZipError::Kind::UnsupportedArchive: return "unsupported Zip archive: " + error.detail;
    case ZipError::Kind::InvalidPassword: return "The password provided is incorrect";
  }
  return error.detail;
}

base::Result<std::size_t, Error> MemorySource::read_at(std::uint64_t offset, std::span<std::uint8_t> out) {
  if (offset >= bytes_.size()) return std::size_t{0};
  const std::size_t n = std::min<std::uint64_t>(out.size(), bytes_.size() - offset);
  std::memcpy(out.data(), bytes_.data() + offset, n);
  return n;
}

base::Result<std::size_t, Error> ReadAheadSource::read_at(std::uint64_t offset, std::span<std::uint8_t> out) {
  if (out.empty()) return std::size_t{0};
  const bool inside = offset >= buf_offset_ && offset < buf_offset_ + buf_len_;
  if (!inside) {
    // A request as large as the window gains nothing from a copy.
    if (out.size() >= window_) return inner_.read_at(offset, out);
    if (buf_.size() != window_) buf_.resize(window_);
    buf_len_ = 0;
    auto n = read_full(inner_, offset, buf_);
    if (!n) return base::unexpected(std::move(n).error());
    buf_offset_ = offset;
    buf_len_ = *n;
    if (buf_len_ == 0) return std::size_t{0};
  }
  const std::size_t at = static_cast<std::size_t>(offset - buf_offset_);
  const std::size_t n = std::min(out.size(), buf_len_ - at);
  std::memcpy(out.data(), buf_.data() + at, n);
  return n;
}

base::Result<ZipArchive, ZipError> ZipArchive::open(ByteSource& source) {
  auto size_r = source.size();
  if (!size_r) return base::unexpected(ZipError::from_io(std::move(size_r).error()));
  const std::uint64_t size = *size_r;
  if (size < kEndSize) return base::unexpected(ZipError::invalid("Invalid zip header"));

  // The end record lies in the last 22 bytes plus at most a full comment.
  const std::uint64_t window = std::min<std::uint64_t>(size, kEndSize + kMaxComment);
  const std::uint64_t window_start = size - window;
  std::vector<std::uint8_t> tail(static_cast<std::size_t>(window));
  if (auto s = read_exact(source, window_start, tail); !s) return base::unexpected(std::move(s).error());

  std::vector<EndRecord> candidates;
  for (std::size_t p = tail.size() - kEndSize + 1; p-- > 0;) {
    const std::uint8_t* r = &tail[p];
    if (le32(r) != kEndSig) continue;
    const std::uint16_t comment_len = le16(r + 20);
    if (window_start + p + kEndSize + comment_len > size) continue;
    candidates.push_back(EndRecord{window_start + p, le16(r + 4), le16(r + 6), le16(r + 8), le16(r + 10), le32(r + 12),
                                   le32(r + 16)});
  }
  if (candidates.empty()) return base::unexpected(ZipError::invalid("Could not find central directory end"));

  SearchSource search(source, size, window_start, tail);
  std::unordered_map<std::uint64_t, DirectoryWalk> walks;
  Failures failures;
  // A failure that only says the search ran out of budget is no reason of the archive's.
  auto fail = [&](ZipError e) {
    if (!search.exhausted()) failures.add(std::move(e));
  };
  for (const EndRecord& end : candidates) {
    if (search.exhausted()) break;
    std::vector<DirInfo> infos;
    const bool wants_zip64 = end.files == kZip64Count || end.files_this_disk == kZip64Count ||
                             end.cd_size == kZip64Bytes || end.cd_offset == kZip64Bytes;
    bool has_locator = false;
    if (end.pos >= kLocatorSize) {
      std::array<std::uint8_t, 4> sig{};
      if (read_exact(search, end.pos - kLocatorSize, sig) && le32(sig.data()) == kZip64LocatorSig) has_locator = true;
    }
    if (has_locator || wants_zip64) {
      auto r = zip64_info(search, end);
      if (r) infos.push_back(*r); else fail(std::move(r).error());
    }
    {
      auto r = zip32_info(end);
      if (r) infos.push_back(*r); else fail(std::move(r).error());
    }
    // Prefer the directory that lists more files, then the earlier one.
    std::stable_sort(infos.begin(), infos.end(), [](const DirInfo& a, const DirInfo& b) {
      if (a.number_of_files != b.number_of_files) return a.number_of_files > b.number_of_files;
      return a.directory_start < b.directory_start;
    });
    for (const DirInfo& info : infos) {
      auto entries = read_central_directory(search, info, walks[info.directory_start]);
      if (entries) return ZipArchive(source, std::move(entries).value());
      fail(std::move(entries).error());
    }
  }
  if (failures.unsupported.empty() && failures.other.empty())
    return base::unexpected(ZipError::invalid("Could not find central directory end"));
  return base::unexpected(std::move(failures).best());
}

// ---- Entry data ---------------------------------------------------------------

struct EntryReader::State {
  ByteSource* source = nullptr;
  std::uint64_t pos = 0;
  std::uint64_t remaining = 0;
  std::uint64_t consumed = 0;
  std::uint32_t expected_crc = 0;
  std::uint32_t crc = 0;
  bool deflated = false;
  bool stream_end = false;
  bool finished = false;
  bool z_ready = false;
  z_stream z{};
  std::vector<std::uint8_t> in;
  std::size_t in_off = 0;
  std::size_t in_len = 0;

  ~State() {
    if (z_ready) inflateEnd(&z);
  }

  // Refills the input buffer; false at the end of the entry's data.
  base::Result<bool, Error> fill() {
    if (remaining == 0) return false;
    if (in.empty()) in.resize(static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kReadChunk)));
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, in.size()));
    auto n = source->read_at(pos, std::span<std::uint8_t>(in.data(), want));
    if (!n) return base::unexpected(std::move(n).error());
    if (*n == 0) {  // the archive ends early
      remaining = 0;
      return false;
    }
    pos += *n;
    remaining -= *n;
    consumed += *n;
    in_off = 0;
    in_len = *n;
    return true;
  }

  base::Result<std::size_t, Error> finish() {
    finished = true;
    if (crc != expected_crc) return base::unexpected(Error{ErrorKind::Other, "Invalid checksum"});
    // A deflate stream that stops before its last block is damaged, whatever the checksum says.
    if (deflated && !stream_end && consumed > 0)
      return base::unexpected(Error{ErrorKind::InvalidInput, "corrupt deflate stream"});
    return std::size_t{0};
  }

  base::Result<std::size_t, Error> read_stored(std::span<std::uint8_t> out) {
    if (in_off == in_len) {
      auto more = fill();
      if (!more) return base::unexpected(std::move(more).error());
      if (!*more) return finish();
    }
    const std::size_t n = std::min(out.size(), in_len - in_off);
    std::memcpy(out.data(), in.data() + in_off, n);
    in_off += n;
    crc = static_cast<std::uint32_t>(::crc32(crc, out.data(), static_cast<uInt>(n)));
    return n;
  }

  base::Result<std::size_t, Error> read_deflated(std::span<std::uint8_t> out) {
    for (;;) {
      if (stream_end) return finish();
      if (z.avail_in == 0) {
        auto more = fill();
        if (!more) return base::unexpected(std::move(more).error());
        if (*more) {
          z.next_in = in.data();
          z.avail_in = static_cast<uInt>(in_len);
        }
      }
      const bool no_input = z.avail_in == 0;
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      const int ret = inflate(&z, Z_NO_FLUSH);
      if (ret == Z_STREAM_END) {
        stream_end = true;
      } else if (ret != Z_OK && ret != Z_BUF_ERROR) {
        return base::unexpected(Error{ErrorKind::InvalidInput, "corrupt deflate stream"});
      }
      const std::size_t produced = out.size() - z.avail_out;
      if (produced > 0) {
        crc = static_cast<std::uint32_t>(::crc32(crc, out.data(), static_cast<uInt>(produced)));
        return produced;
      }
      if (stream_end || no_input) return finish();
    }
  }
};

EntryReader::EntryReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
EntryReader::EntryReader(EntryReader&&) noexcept = default;
EntryReader& EntryReader::operator=(EntryReader&&) noexcept = default;
EntryReader::~EntryReader() = default;

base::Result<std::size_t, Error> EntryReader::read(std::span<std::uint8_t> out) {
  if (out.empty() || state_->finished) return std::size_t{0};
  constexpr std::size_t kMaxStep = std::numeric_limits<uInt>::max();
  if (out.size() > kMaxStep) out = out.first(kMaxStep);
  return state_->deflated ? state_->read_deflated(out) : state_->read_stored(out);
}

base::Result<EntryReader, ZipError> ZipArchive::reader(std::size_t index) {
  const Entry& e = entries_.at(index);
  if (e.encrypted()) return base::unexpected(ZipError::unsupported("Password required to decrypt file"));

  std::array<std::uint8_t, kLocalSize> h{};
  auto n = read_full(*source_, e.header_offset, h);
  if (!n) return base::unexpected(ZipError::from_io(std::move(n).error()));
  if (*n < 4) return base::unexpected(ZipError::from_io(unexpected_eof()));
  if (le32(h.data()) != kLocalSig) return base::unexpected(ZipError::invalid("Invalid local file header"));
  if (*n < kLocalSize) return base::unexpected(ZipError::from_io(unexpected_eof()));
  const std::uint64_t data_start = e.header_offset + kLocalSize + le16(&h[26]) + le16(&h[28]);
  if (data_start < e.header_offset) return base::unexpected(ZipError::invalid("Invalid local file header"));

  if (e.method != kMethodStored && e.method != kMethodDeflated)
    return base::unexpected(ZipError::unsupported("Compression method not supported"));
  if (e.aes) return base::unexpected(ZipError{ZipError::Kind::InvalidPassword, {}, {}});

  auto state = std::make_unique<EntryReader::State>();
  state->source = source_;
  state->pos = data_start;
  state->remaining = e.compressed_size;
  state->expected_crc = e.crc32;
  state->deflated = e.method == kMethodDeflated;
  if (state->deflated) {
    if (inflateInit2(&state->z, -MAX_WBITS) != Z_OK)
      return base::unexpected(ZipError::from_io({ErrorKind::Other, "out of memory"}));
    state->z_ready = true;
  }
  return EntryReader(std::move(state));
}

// ---- Names --------------------------------------------------------------------

std::u16string decode_cp437(std::span<const std::uint8_t> bytes) {
  static constexpr std::array<char16_t, 128> kHigh = {
      0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
      0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
      0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
      0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
      0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
      0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
      0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
      0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
      0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
      0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};
  std::u16string out;
  out.reserve(bytes.size());
  for (std::uint8_t b : bytes) out += b < 0x80 ? char16_t(b) : kHigh[b - 0x80];
  return out;
}

std::u16string decode_utf8_lossy(std::span<const std::uint8_t> bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::uint8_t b = bytes[i];
    if (b < 0x80) {
      out += char16_t(b);
      ++i;
      continue;
    }
    std::size_t need = 0;
    std::uint8_t lo = 0x80, hi = 0xBF;
    char32_t cp = 0;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      cp = b & 0x0F;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      cp = b & 0x07;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    }
    // One U+FFFD for each maximal invalid subsequence.
    std::size_t len = 1;
    bool valid = need > 0;
    for (std::size_t k = 0; valid && k < need; ++k) {
      if (i + len >= bytes.size()) {
        valid = false;
        break;
      }
      const std::uint8_t c = bytes[i + len];
      if (c < lo || c > hi) {
        valid = false;
        break;
      }
      lo = 0x80;
      hi = 0xBF;
      cp = (cp << 6) | (c & 0x3F);
      ++len;
    }
    if (!valid) {
      out += char16_t(0xFFFD);
      i += len;
      continue;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += char16_t(0xD800 + (cp >> 10));
      out += char16_t(0xDC00 + (cp & 0x3FF));
    } else {
      out += char16_t(cp);
    }
    i += len;
  }
  return out;
}

}  // namespace unzip
