// Feeds arbitrary bytes, split where the first byte says, to the response
// parser and checks what it hands out against what it was given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "installer/logging/src/net/http.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // Piece sizes run from 1 to 17 bytes. The first byte only picks the size and is not part of the
  // parser input.
  const std::size_t piece = data[0] % 17 + 1;
  std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  net::ResponseParser parser;
  std::string buffer;
  std::size_t fed = 0;
  std::uint64_t body = 0;
  // Caps the loop at a million steps, so a parser that keeps returning steps without finishing
  // cannot hang the fuzzer.
  for (int guard = 0; guard < 1000000; ++guard) {
    auto step = parser.step(buffer);
    if (!step) break;
    if (step->consumed > buffer.size()) std::abort();
    if (step->kind == net::ResponseParser::Kind::Body) {
      // A body view must be non-empty, no longer than what it consumed, and lie inside the current
      // buffer.
      if (step->data.empty() || step->data.size() > step->consumed) std::abort();
      if (step->data.data() < buffer.data() || step->data.data() + step->data.size() > buffer.data() + buffer.size())
        std::abort();
      body += step->data.size();
    }
    buffer.erase(0, step->consumed);
    if (step->kind == net::ResponseParser::Kind::Done) break;
    if (step->kind == net::ResponseParser::Kind::Head) {
      // Only final responses produce a Head, since interim 1xx answers are skipped, so the status
      // must lie between 200 and 999.
      if (parser.status() < 200 || parser.status() > 999) std::abort();
      continue;
    }
    if (step->kind != net::ResponseParser::Kind::NeedMore) continue;
    if (fed == input.size()) {
      auto end = parser.finish(buffer);
      // Once all input has been fed, finish either fails or reports Done.
      if (end && end->kind != net::ResponseParser::Kind::Done) std::abort();
      break;
    }
    std::size_t n = std::min(piece, input.size() - fed);
    buffer.append(input, fed, n);
    fed += n;
  }
  // Body bytes can never exceed the input bytes they came from.
  if (body > input.size()) std::abort();
  return 0;
}
