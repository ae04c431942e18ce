#pragma once
// Random-access reading of an archive, so the reader works on any file API.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/src/result.hpp"
#include "installer/unzipper/src/error.hpp"

namespace unzip {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual base::Result<std::uint64_t, Error> size() = 0;
  // Reads up to out.size() bytes at `offset`, possibly fewer; 0 only at the end of the source.
  virtual base::Result<std::size_t, Error> read_at(std::uint64_t offset, std::span<std::uint8_t> out) = 0;
};

// A source over bytes in memory (tests, fuzzing).
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  base::Result<std::uint64_t, Error> size() override { return std::uint64_t{bytes_.size()}; }
  base::Result<std::size_t, Error> read_at(std::uint64_t offset, std::span<std::uint8_t> out) override;

 private:
  std::span<const std::uint8_t> bytes_;
};

// Serves reads from one large read-ahead window, so that a local header and
// the data after it, and small entries one after the other, cost one read of
// the underlying source.
class ReadAheadSource final : public ByteSource {
 public:
  ReadAheadSource(ByteSource& inner, std::size_t window) : inner_(inner), window_(window) {}
  base::Result<std::uint64_t, Error> size() override { return inner_.size(); }
  base::Result<std::size_t, Error> read_at(std::uint64_t offset, std::span<std::uint8_t> out) override;

 private:
  ByteSource& inner_;
  std::size_t window_;
  std::vector<std::uint8_t> buf_;
  std::uint64_t buf_offset_ = 0;
  std::size_t buf_len_ = 0;
};

}  // namespace unzip
