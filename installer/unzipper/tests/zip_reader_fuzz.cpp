// Feeds arbitrary bytes to the ZIP reader and reads every entry it offers.
#include <array>
#include <cstddef>
#include <cstdint>

#include "installer/unzipper/src/rules.hpp"
#include "installer/unzipper/src/zip_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  unzip::MemorySource source(std::span<const std::uint8_t>(data, size));
  auto zip = unzip::ZipArchive::open(source);
  if (!zip) return 0;
  std::array<std::uint8_t, 8192> buf;
  for (std::size_t i = 0; i < zip->size(); ++i) {
    (void)unzip::is_safe_entry_name(zip->entry(i).name);
    auto reader = zip->reader(i);
    if (!reader) continue;
    // Bounded, so that a small input that inflates hugely does not stall the run.
    for (int chunk = 0; chunk < 256; ++chunk) {
      auto n = reader->read(buf);
      if (!n || *n == 0) break;
    }
  }
  return 0;
}
