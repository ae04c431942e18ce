// Writes trace records into a running channel, as the application setup does,
// for records an NSIS script cannot make (NSIS strings stop at 1024 units).
//
//   trace_writer <suffix|-> <record>...
//
// The channel names get <suffix> appended ("-": the names as they are). A
// record is VALUE:UNITS, VALUE decimal, UNITS a comma-separated list of
// hexadecimal UTF-16 units, each optionally followed by *COUNT; the units are
// written from offset 4 exactly as listed (no NUL is added). After the last
// record the writer waits until the buffer is free again, so the record has
// been taken when it exits, and sets buffer-ready again for the next writer.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "base/src/handle_windows.hpp"

namespace {

// No limit of its own: a writer that gave up early would leave records
// unwritten while its runner still waits for it, and the worker's console
// lines would then miss their records. The runner ends it when it takes too long.
constexpr DWORD kWaitMs = INFINITE;

int fail(const char* what) {
  std::fprintf(stderr, "trace_writer: %s failed: %lu\n", what, GetLastError());
  return 2;
}

bool parse_record(const wchar_t* arg, std::uint32_t& value, std::vector<char16_t>& units) {
  wchar_t* end = nullptr;
  value = static_cast<std::uint32_t>(std::wcstoul(arg, &end, 10));
  if (*end != L':') return false;
  const wchar_t* p = end + 1;
  while (*p) {
    const auto unit = static_cast<char16_t>(std::wcstoul(p, &end, 16));
    if (end == p) return false;
    unsigned long count = 1;
    p = end;
    if (*p == L'*') {
      count = std::wcstoul(p + 1, &end, 10);
      p = end;
    }
    units.insert(units.end(), count, unit);
    if (*p == L',') ++p;
    else if (*p) return false;
  }
  return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: trace_writer <suffix|-> <record>...\n");
    return 2;
  }
  const std::wstring suffix = std::wcscmp(argv[1], L"-") == 0 ? L"" : argv[1];
  const base::UniqueHandle section(OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, (L"ZARERU_BUFFER" + suffix).c_str()));
  if (!section) return fail("OpenFileMappingW");
  const base::UniqueMappedView view(MapViewOfFile(section.get(), FILE_MAP_ALL_ACCESS, 0, 0, 4096));
  if (!view) return fail("MapViewOfFile");
  const base::UniqueHandle data_ready(OpenEventW(EVENT_ALL_ACCESS, FALSE, (L"ZARERU_DATA_READY" + suffix).c_str()));
  if (!data_ready) return fail("OpenEventW data-ready");
  const base::UniqueHandle buffer_ready(
      OpenEventW(EVENT_ALL_ACCESS, FALSE, (L"ZARERU_BUFFER_READY" + suffix).c_str()));
  if (!buffer_ready) return fail("OpenEventW buffer-ready");

  for (int i = 2; i < argc; ++i) {
    std::uint32_t value = 0;
    std::vector<char16_t> units;
    if (!parse_record(argv[i], value, units) || 4 + units.size() * 2 > 4096) {
      std::fprintf(stderr, "trace_writer: bad record %d\n", i - 1);
      return 2;
    }
    if (WaitForSingleObject(buffer_ready.get(), kWaitMs) != WAIT_OBJECT_0) return fail("waiting for buffer-ready");
    auto* bytes = static_cast<unsigned char*>(view.get());
    std::memcpy(bytes, &value, 4);
    std::memcpy(bytes + 4, units.data(), units.size() * 2);
    if (!SetEvent(data_ready.get())) return fail("SetEvent");
  }
  if (WaitForSingleObject(buffer_ready.get(), kWaitMs) != WAIT_OBJECT_0) return fail("waiting for the last record");
  // Hand the free buffer on to the next writer.
  if (!SetEvent(buffer_ready.get())) return fail("SetEvent buffer-ready");
  return 0;
}
