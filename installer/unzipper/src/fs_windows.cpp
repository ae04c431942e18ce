#include "installer/unzipper/src/fs_windows.hpp"

#include "events/src/os_error.hpp"

#include <algorithm>
#include <vector>

#include "events/src/logging.hpp"
#include "base/src/winpath.hpp"

namespace unzip::win {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::wstring wide(std::u16string_view s) { return std::wstring(s.begin(), s.end()); }

Error last_error() { return os_error(GetLastError()); }

bool is_dir(std::u16string_view path) {
  const DWORD attrs = GetFileAttributesW(wide(path).c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

Status<Error> create_dir(std::u16string_view path) {
  if (CreateDirectoryW(wide(path).c_str(), nullptr)) return kOk;
  return last_error();
}

}  // namespace

std::string os_error_text(DWORD code) {
  return events::fmt_os_error(events::OsError{static_cast<std::int32_t>(code)});
}

Error os_error(DWORD code) { return Error{kind_of_os_error(code), os_error_text(code)}; }

bool metadata_ok(std::u16string_view path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(wide(path).c_str(), GetFileExInfoStandard, &data)) return false;
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return true;
  // A link: what counts is what it points to.
  FileHandle h(CreateFileW(wide(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                           nullptr));
  if (!h.valid()) return false;
  FILE_BASIC_INFO info;
  return GetFileInformationByHandleEx(h.get(), FileBasicInfo, &info, sizeof(info)) != 0;
}

Result<std::u16string, Error> current_dir() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    const DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(buf.size()), buf.data());
    if (n == 0) return last_error();
    if (n < buf.size()) return std::u16string(buf.begin(), buf.begin() + n);
    buf.resize(n);
  }
}

Result<FileHandle, Error> open_for_reading(std::u16string_view path) {
  FileHandle h(CreateFileW(wide(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!h.valid()) return last_error();
  return h;
}

Result<FileHandle, Error> create_output_file(std::u16string_view path) {
  // OPEN_ALWAYS and then truncating also replaces hidden or system files, which CREATE_ALWAYS refuses.
  FileHandle h(CreateFileW(wide(path).c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr));
  if (!h.valid()) return last_error();
  if (GetLastError() == ERROR_ALREADY_EXISTS && !SetEndOfFile(h.get())) return last_error();
  return h;
}

Status<Error> create_dir_all(std::u16string_view path) {
  // A loop, not recursion: an archive decides how deep the path goes.
  const std::vector<std::u16string_view> chain = base::winpath::ancestors(path);
  // Climb until a folder is made or found; everything below it is missing.
  std::size_t made = 0;
  for (;; ++made) {
    if (made == chain.size()) return Error{ErrorKind::Other, "failed to create whole tree"};
    if (chain[made].empty()) break;
    auto s = create_dir(chain[made]);
    if (s) break;
    if (s.error().kind == ErrorKind::NotFound) continue;
    if (is_dir(chain[made])) break;
    return std::move(s).error();
  }
  while (made-- > 0) {
    auto s = create_dir(chain[made]);
    if (!s && !is_dir(chain[made])) return std::move(s).error();
  }
  return kOk;
}

Status<Error> write_all(const FileHandle& file, std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(data.size(), 0x7FFFFFFF));
    DWORD written = 0;
    if (!WriteFile(file.get(), data.data(), want, &written, nullptr)) return last_error();
    if (written == 0) return Error{ErrorKind::WriteZero, "failed to write whole buffer"};
    data = data.subspan(written);
  }
  return kOk;
}

Result<std::uint64_t, Error> FileSource::size() {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file_.get(), &size)) return last_error();
  return static_cast<std::uint64_t>(size.QuadPart);
}

Result<std::size_t, Error> FileSource::read_at(std::uint64_t offset, std::span<std::uint8_t> out) {
  // Plain reads at the file position: positional reads through OVERLAPPED cost an extra
  // completion notice per call under Wine.
  if (offset != position_) {
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(file_.get(), to, nullptr, FILE_BEGIN)) return last_error();
    position_ = offset;
  }
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(out.size(), 0x7FFFFFFF));
  if (!ReadFile(file_.get(), out.data(), want, &got, nullptr)) {
    const DWORD err = GetLastError();
    position_ = ~std::uint64_t{0};
    if (err == ERROR_HANDLE_EOF) return std::size_t{0};
    return os_error(err);
  }
  position_ += got;
  return std::size_t{got};
}

}  // namespace unzip::win
