#include "installer/unzipper/src/fs_windows.hpp"

#include <algorithm>
#include <vector>

#include "base/src/utf.hpp"

namespace unzip::win {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

Error last_error() { return os_error(base::last_os_error()); }

}  // namespace

Error os_error(base::OsError error) {
  return Error{kind_of_os_error(static_cast<DWORD>(error.code)), base::os_error_text(error)};
}

Error create_dir_error(const base::CreateDirError& error) {
  if (error.no_ancestor) return Error{ErrorKind::Other, "failed to create whole tree"};
  return os_error(error.os);
}

bool metadata_ok(std::u16string_view path) {
  const std::wstring wpath = base::to_wide(path);
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(wpath.c_str(), GetFileExInfoStandard, &data)) return false;
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return true;
  // A link: what counts is what it points to.
  const base::UniqueHfile h(
      CreateFileW(wpath.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h) return false;
  FILE_BASIC_INFO info;
  return GetFileInformationByHandleEx(h.get(), FileBasicInfo, &info, sizeof(info)) != 0;
}

base::Result<std::u16string, Error> current_dir() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    const DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(buf.size()), buf.data());
    if (n == 0) return base::unexpected(last_error());
    if (n < buf.size()) return base::from_wide(std::wstring_view(buf.data(), n));
    buf.resize(n);
  }
}

base::Result<base::UniqueHfile, Error> open_for_reading(std::u16string_view path) {
  base::UniqueHfile h(CreateFileW(base::to_wide(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!h) return base::unexpected(last_error());
  return h;
}

base::Result<base::UniqueHfile, Error> create_output_file(std::u16string_view path) {
  // OPEN_ALWAYS and then truncating also replaces hidden or system files, which CREATE_ALWAYS refuses.
  base::UniqueHfile h(CreateFileW(base::to_wide(path).c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return base::unexpected(last_error());
  if (GetLastError() == ERROR_ALREADY_EXISTS && !SetEndOfFile(h.get())) return base::unexpected(last_error());
  return h;
}

base::Result<void, Error> write_all(const base::UniqueHfile& file, std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(data.size(), 0x7FFFFFFF));
    DWORD written = 0;
    if (!WriteFile(file.get(), data.data(), want, &written, nullptr)) return base::unexpected(last_error());
    if (written == 0) return base::unexpected(Error{ErrorKind::WriteZero, "failed to write whole buffer"});
    data = data.subspan(written);
  }
  return {};
}

base::Result<std::uint64_t, Error> FileSource::size() {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file_.get(), &size)) return base::unexpected(last_error());
  return static_cast<std::uint64_t>(size.QuadPart);
}

base::Result<std::size_t, Error> FileSource::read_at(std::uint64_t offset, std::span<std::uint8_t> out) {
  // Plain reads at the file position: positional reads through OVERLAPPED cost an extra
  // completion notice per call under Wine.
  if (offset != position_) {
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(file_.get(), to, nullptr, FILE_BEGIN)) return base::unexpected(last_error());
    position_ = offset;
  }
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(out.size(), 0x7FFFFFFF));
  if (!ReadFile(file_.get(), out.data(), want, &got, nullptr)) {
    const base::OsError error = base::last_os_error();
    position_ = ~std::uint64_t{0};
    if (static_cast<DWORD>(error.code) == ERROR_HANDLE_EOF) return std::size_t{0};
    return base::unexpected(os_error(error));
  }
  position_ += got;
  return std::size_t{got};
}

}  // namespace unzip::win
