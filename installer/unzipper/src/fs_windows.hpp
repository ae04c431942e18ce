#pragma once
// The file-system operations of the extraction, on the Windows API.
#include <windows.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/src/fs.hpp"
#include "base/src/handle_windows.hpp"
#include "base/src/os_error.hpp"
#include "base/src/result.hpp"
#include "installer/unzipper/src/byte_source.hpp"
#include "installer/unzipper/src/error.hpp"

namespace unzip::win {

// "<system message> (os error N)", with the kind the code stands for.
Error os_error(base::OsError error);

// A folder that could not be made: the OS error of the folder tried last, or
// the whole tree when no ancestor exists or can be made.
Error create_dir_error(const base::CreateDirError& error);

// The metadata of the path can be read (links followed).
bool metadata_ok(std::u16string_view path);

base::Result<std::u16string, Error> current_dir();

// Opened for reading, sharing read, write and delete.
base::Result<base::UniqueHfile, Error> open_for_reading(std::u16string_view path);

// Created, or truncated when it exists; for writing, sharing read, write and delete.
base::Result<base::UniqueHfile, Error> create_output_file(std::u16string_view path);

base::Result<void, Error> write_all(const base::UniqueHfile& file, std::span<const std::uint8_t> data);

// Positional reads of an open file.
class FileSource final : public ByteSource {
 public:
  explicit FileSource(const base::UniqueHfile& file) : file_(file) {}
  base::Result<std::uint64_t, Error> size() override;
  base::Result<std::size_t, Error> read_at(std::uint64_t offset, std::span<std::uint8_t> out) override;

 private:
  const base::UniqueHfile& file_;
  std::uint64_t position_ = 0;
};

}  // namespace unzip::win
