#pragma once
// A ZIP archive reader on zlib's raw inflate: finds the central directory
// (ZIP32 and ZIP64), decodes entry names, and streams stored or deflated
// entry data with a CRC-32 check at its end. Only the central directory is
// held in memory.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/src/result.hpp"
#include "installer/unzipper/src/byte_source.hpp"
#include "installer/unzipper/src/error.hpp"

namespace unzip {

struct ZipError {
  enum class Kind { Io, InvalidArchive, UnsupportedArchive, InvalidPassword };
  Kind kind = Kind::InvalidArchive;
  std::string detail;  // the reason, or the I/O error's text
  Error io;            // for Kind::Io

  static ZipError invalid(std::string_view reason) { return {Kind::InvalidArchive, std::string(reason), {}}; }
  static ZipError unsupported(std::string_view reason) { return {Kind::UnsupportedArchive, std::string(reason), {}}; }
  static ZipError from_io(Error e) { return {Kind::Io, e.text, std::move(e)}; }
};

// The reason with its category: "invalid Zip archive: ...", "unsupported Zip archive: ", "i/o error: ".
std::string to_log_text(const ZipError& error);

inline constexpr std::uint16_t kMethodStored = 0;
inline constexpr std::uint16_t kMethodDeflated = 8;
inline constexpr std::uint16_t kMethodAes = 99;

struct AesInfo {
  std::uint16_t vendor_version = 0;
  std::uint8_t strength = 0;
};

struct Entry {
  std::u16string name;  // CP437, or UTF-8 (flag bit 11) with U+FFFD for bad sequences
  std::uint16_t flags = 0;
  std::uint16_t method = 0;  // after the AES field's own method, when present
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t header_offset = 0;  // of the local header, archive offset included
  std::optional<AesInfo> aes;

  bool encrypted() const noexcept { return (flags & 1u) != 0; }
};

// Reads an entry's data: inflated when deflated, CRC-checked at its end.
class EntryReader {
 public:
  EntryReader(EntryReader&&) noexcept;
  EntryReader& operator=(EntryReader&&) noexcept;
  ~EntryReader();

  // Fills `out` with the next data; 0 at the end (after the CRC-32 matched).
  // Errors: Other "Invalid checksum", InvalidInput "corrupt deflate stream",
  // or the source's read error.
  base::Result<std::size_t, Error> read(std::span<std::uint8_t> out);

 private:
  friend class ZipArchive;
  struct State;
  explicit EntryReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

class ZipArchive {
 public:
  // Reads the central directory. `source` must outlive the archive.
  static base::Result<ZipArchive, ZipError> open(ByteSource& source);

  std::size_t size() const noexcept { return entries_.size(); }
  const Entry& entry(std::size_t index) const { return entries_.at(index); }

  // The entry's content reader; refuses encrypted entries, a bad local
  // header, methods other than stored and deflated, and stray AES data.
  base::Result<EntryReader, ZipError> reader(std::size_t index);

 private:
  ZipArchive(ByteSource& source, std::vector<Entry> entries) : source_(&source), entries_(std::move(entries)) {}
  ByteSource* source_;
  std::vector<Entry> entries_;
};

// Name decoding, exposed for tests.
std::u16string decode_cp437(std::span<const std::uint8_t> bytes);
// One U+FFFD for each maximal bad subsequence, where base::utf8_to_utf16_lossy
// puts one per byte: entry names keep the form they were always extracted under.
std::u16string decode_utf8_lossy(std::span<const std::uint8_t> bytes);

}  // namespace unzip
