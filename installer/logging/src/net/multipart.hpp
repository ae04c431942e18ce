#pragma once
// The multipart/form-data body that carries one log file, and its boundary.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace net {

inline constexpr std::string_view kBoundaryPrefix = "--MultipartBoundary--";
inline constexpr std::string_view kBoundarySuffix = "--";
inline constexpr std::size_t kBoundaryRandomChars = 42;
inline constexpr std::string_view kAlphanumeric =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// Exact length of the body multipart_body builds.
constexpr std::size_t multipart_body_size(std::size_t id, std::size_t name, std::size_t contents,
                                          std::size_t boundary) noexcept {
  return 171 + id + name + 3 * boundary + contents;
}

// Two parts, "updater_id" and "file", every text copied as is; the bytes are
// held in a string, the client's body type. One allocation.
std::string multipart_body(std::string_view updater_id, std::string_view file_name, std::string_view contents,
                           std::string_view boundary);

// Fills a buffer with random bytes.
using RandomBytes = std::function<void(std::span<std::uint8_t>)>;

// `count` characters drawn uniformly from kAlphanumeric. `source` defaults to
// the operating system's cryptographic generator.
std::string random_alphanumeric(std::size_t count, const RandomBytes& source = {});

// "--MultipartBoundary--", 42 random alphanumerics, "--": 65 characters.
std::string make_boundary();

// The operating system's cryptographic random generator.
void os_random_bytes(std::span<std::uint8_t> out);

}  // namespace net
