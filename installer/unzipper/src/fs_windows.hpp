#pragma once
// The file-system operations of the extraction, on the Windows API.
#include <windows.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "installer/unzipper/src/byte_source.hpp"
#include "installer/unzipper/src/error.hpp"

namespace unzip::win {

// Owns a file handle.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(HANDLE h) : h_(h) {}
  FileHandle(FileHandle&& o) noexcept : h_(o.release()) {}
  FileHandle& operator=(FileHandle&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() { reset(); }

  HANDLE get() const noexcept { return h_; }
  bool valid() const noexcept { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  HANDLE release() noexcept {
    HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    return h;
  }
  void reset(HANDLE h = INVALID_HANDLE_VALUE) noexcept {
    if (valid()) CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_ = INVALID_HANDLE_VALUE;
};

// "<system message> (os error N)", with the kind the code stands for.
Error os_error(DWORD code);
std::string os_error_text(DWORD code);

// The metadata of the path can be read (links followed).
bool metadata_ok(std::u16string_view path);

Result<std::u16string, Error> current_dir();

// Opened for reading, sharing read, write and delete.
Result<FileHandle, Error> open_for_reading(std::u16string_view path);

// Created, or truncated when it exists; for writing, sharing read, write and delete.
Result<FileHandle, Error> create_output_file(std::u16string_view path);

// Creates the folder and every missing parent; an existing folder is fine.
Status<Error> create_dir_all(std::u16string_view path);

Status<Error> write_all(const FileHandle& file, std::span<const std::uint8_t> data);

// Positional reads of an open file.
class FileSource final : public ByteSource {
 public:
  explicit FileSource(const FileHandle& file) : file_(file) {}
  Result<std::uint64_t, Error> size() override;
  Result<std::size_t, Error> read_at(std::uint64_t offset, std::span<std::uint8_t> out) override;

 private:
  const FileHandle& file_;
  std::uint64_t position_ = 0;
};

}  // namespace unzip::win
