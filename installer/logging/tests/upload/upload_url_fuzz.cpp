// The upload URL parser on arbitrary text: it must not crash, and what it
// accepts must hold no byte that would break the request head.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "installer/logging/src/uploader_url.hpp"

namespace {

bool clean(std::string_view s) {
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b >= 0x7F) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = logging::parse_upload_url(text);
  if (parsed) {
    if (!clean(parsed->host) || !clean(parsed->path_and_query) || !clean(parsed->scheme)) std::abort();
  }
  return 0;
}
