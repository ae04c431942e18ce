/*
 * Builds the request head of a POST and parses HTTP/1.1 responses, without doing any I/O.
 * ResponseParser is a state machine. In the Head state, parse_head() skips interim 1xx answers and
 * picks the body framing from the fields of the final head. Later calls to step() move through the
 * length, chunk or read-to-close states and hand out body bytes as views into the caller's input.
 * The caller erases the consumed bytes, calls again, and calls finish() when the stream ends. Any
 * error moves the parser to Failed and clears keep-alive, and every call after that fails.
 */
#include "installer/logging/src/net/http.hpp"

#include <algorithm>
#include <array>
#include <charconv>

namespace net {

// Each enumerator has its own case. The return after the switch covers any value outside the
// enumerators.
std::string_view describe(ErrorKind kind) noexcept {
  switch (kind) {
    case ErrorKind::Connect: return "error trying to connect";
    case ErrorKind::IncompleteMessage: return "connection closed before message completed";
    case ErrorKind::Connection: return "connection error";
    case ErrorKind::Body: return "error reading a body from connection";
    case ErrorKind::InvalidVersion: return "invalid HTTP version parsed";
    case ErrorKind::InvalidStatus: return "invalid HTTP status-code parsed";
    case ErrorKind::InvalidHeader: return "invalid HTTP header parsed";
    case ErrorKind::HeadTooLarge: return "message head is too large";
    case ErrorKind::InvalidContentLength: return "invalid content-length parsed";
    case ErrorKind::UnexpectedSwitch: return "unexpected switching protocols response";
  }
  return "unknown error";
}

// For example, {Connect, "dns error: no addresses found"} gives "error trying to connect: dns
// error: no addresses found". An empty cause gives the description alone.
std::string to_log_text(const Error& error) {
  std::string out(describe(error.kind));
  if (!error.cause.empty()) {
    out += ": ";
    out += error.cause;
  }
  return out;
}

// The scheme is compared exactly, so "HTTPS" gives 0.
std::uint16_t default_port(std::string_view scheme) noexcept {
  if (scheme == "https") return 443;
  if (scheme == "http") return 80;
  return 0;
}

// An explicitly named port wins, even when it equals the default.
std::uint16_t Target::effective_port() const noexcept { return port ? *port : default_port(scheme); }

std::string Target::connect_host() const {
  // Only a host wrapped in a matching pair of brackets is unwrapped: "[::1]" gives "::1". A lone
  // "[" is returned unchanged.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

std::string host_header_value(const Target& target) {
  std::string out = target.host;
  // With https, port 8443 gives "host:8443". Port 443 or no port gives "host" alone.
  if (target.port && *target.port != default_port(target.scheme)) {
    out += ':';
    out += std::to_string(*target.port);
  }
  return out;
}

// For path "/log", type "text/plain", host "h" and 5 bytes, the head is "POST /log
// HTTP/1.1\r\ncontent-type: text/plain\r\nhost: h\r\ncontent-length: 5\r\n\r\n".
std::string post_request_head(const Target& target, std::string_view content_type,
                              std::uint64_t content_length) {
  std::string out = "POST ";
  out += target.path_and_query.empty() ? std::string_view("/") : std::string_view(target.path_and_query);
  out += " HTTP/1.1\r\ncontent-type: ";
  out += content_type;
  out += "\r\nhost: ";
  out += host_header_value(target);
  out += "\r\ncontent-length: ";
  out += std::to_string(content_length);
  out += "\r\n\r\n";
  return out;
}

namespace {

// The cause text that finish() reports when the stream ends inside a body that has a known end.
constexpr std::string_view kEndOfFileInBody = "end of file before message length reached";
// Upper bound on a chunk-size line, including its line end. It keeps a peer from growing the
// unparsed input without end.
constexpr std::size_t kMaxChunkLine = 4096;

bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  // OR-ing 0x20 folds ASCII upper-case letters onto lower case, so a single range test covers both
  // cases.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Field values and reason phrases: tab, visible ASCII, space and obs-text.
bool is_text_char(unsigned char c) { return c == '\t' || (c >= 0x20 && c != 0x7F); }

// An empty string counts as all text.
bool all_text(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return is_text_char(static_cast<unsigned char>(c)); });
}

// Compares case-insensitively for ASCII letters only. Other bytes must match exactly.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

// Strips spaces and tabs only. CR and LF are kept.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Calls fn on each trimmed, non-empty element of a comma-separated list.
template <class F>
void for_each_element(std::string_view list, F fn) {
  // "a, ,b" calls fn with "a" and then "b". A list with no comma gives one call at most.
  while (true) {
    auto comma = list.find(',');
    auto element = trim(list.substr(0, comma));
    if (!element.empty()) fn(element);
    if (comma == std::string_view::npos) return;
    list.remove_prefix(comma + 1);
  }
}

// The next line of `input` from `pos`, without its line end (LF or CRLF).
// Returns false when no whole line is there yet.
bool next_line(std::string_view input, std::size_t pos, std::string_view& line, std::size_t& next) {
  auto lf = input.find('\n', pos);
  if (lf == std::string_view::npos) return false;
  line = input.substr(pos, lf - pos);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  next = lf + 1;
  return true;
}

// What the header fields of one head say about framing and connection reuse. The fields gather
// across repeated header lines.
struct HeadFields {
  bool chunked = false;
  bool has_transfer_encoding = false;
  std::optional<std::uint64_t> content_length;
  bool bad_content_length = false;
  bool close = false;
  bool keep_alive = false;
};

// Field names are compared case-insensitively. Any other field is ignored.
void note_field(std::string_view name, std::string_view value, HeadFields& f) {
  if (iequals(name, "content-length")) {
    // "5, 5" or two lines each saying 5 give 5. "5, 6", "5x" or a negative number mark the length
    // as bad. An earlier valid value is kept.
    for_each_element(value, [&](std::string_view v) {
      std::uint64_t n = 0;
      auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
      if (ec != std::errc() || end != v.data() + v.size() || (f.content_length && *f.content_length != n)) {
        f.bad_content_length = true;
        return;
      }
      f.content_length = n;
    });
    // A value with no element in it, such as "" or ",", also counts as bad.
    if (!f.content_length) f.bad_content_length = true;
  } else if (iequals(name, "transfer-encoding")) {
    f.has_transfer_encoding = true;
    // Only the last coding decides: chunked last means chunked framing.
    std::string_view last;
    for_each_element(value, [&](std::string_view v) { last = v; });
    // "gzip, chunked" means chunked framing. "chunked, gzip" means framing until the connection
    // closes.
    f.chunked = iequals(last, "chunked");
  } else if (iequals(name, "connection")) {
    for_each_element(value, [&](std::string_view v) {
      if (iequals(v, "close")) f.close = true;
      if (iequals(v, "keep-alive")) f.keep_alive = true;
    });
  }
}

}  // namespace

// Every error path goes through here. This is why step() and finish() fail on every call that
// follows.
base::Unexpected<Error> ResponseParser::fail(Error error) {
  state_ = State::Failed;
  keep_alive_ = false;
  return base::unexpected(std::move(error));
}

// Loops once per response head. Each interim 1xx answer moves `start` past itself, and the loop
// starts again. In the returned Step, `consumed` counts from the start of the input, so skipped
// interim heads are consumed too.
base::Result<ResponseParser::Step, Error> ResponseParser::parse_head(std::string_view input) {
  std::size_t start = 0;
  while (true) {
    // Blank lines before a status line are tolerated.
    std::size_t pos = start;
    while (pos < input.size() && (input[pos] == '\r' || input[pos] == '\n')) ++pos;
    // More than four CR or LF bytes before a status line fail straight away.
    if (pos - start > 4) return fail({ErrorKind::InvalidVersion, {}});

    std::string_view line;
    std::size_t next = 0;
    // The status line is not complete yet. Too large a buffer fails, and otherwise the parser asks
    // for more without consuming any of the current head.
    if (!next_line(input, pos, line, next)) {
      if (input.size() - start > kMaxHeadBytes) return fail({ErrorKind::HeadTooLarge, {}});
      // Check what is there already, so that garbage fails early.
      std::string_view partial = input.substr(pos, 8);
      // The partial line is compared with the prefix it can already show. "HTT" passes, while
      // "HTX" fails before the rest arrives.
      if (std::string_view("HTTP/1.").substr(0, partial.size()) != partial.substr(0, 7))
        return fail({ErrorKind::InvalidVersion, {}});
      return Step{Kind::NeedMore, start, {}};
    }

    // Status line: HTTP/1.x SP 3DIGIT [SP reason]
    if (line.size() < 8 || line.substr(0, 7) != "HTTP/1." || (line[7] != '0' && line[7] != '1'))
      return fail({ErrorKind::InvalidVersion, {}});
    // Only HTTP/1.0 and HTTP/1.1 get past here. The version decides the keep-alive default below.
    bool http10 = line[7] == '0';
    // The status code is exactly three digits at offsets 9 to 11. "HTTP/1.1 200" is the shortest
    // valid line, at 12 bytes.
    if (line.size() < 12 || line[8] != ' ') return fail({ErrorKind::InvalidStatus, {}});
    std::uint16_t status = 0;
    for (std::size_t i = 9; i < 12; ++i) {
      if (line[i] < '0' || line[i] > '9') return fail({ErrorKind::InvalidStatus, {}});
      status = static_cast<std::uint16_t>(status * 10 + (line[i] - '0'));
    }
    // Codes 000 to 099 are rejected, and codes up to 999 are accepted.
    if (status < 100) return fail({ErrorKind::InvalidStatus, {}});
    // A reason phrase is optional, but it must follow a single space and contain only text bytes.
    if (line.size() > 12 && (line[12] != ' ' || !all_text(line.substr(13))))
      return fail({ErrorKind::InvalidStatus, {}});

    HeadFields fields;
    std::size_t count = 0;
    pos = next;
    bool complete = false;
    while (next_line(input, pos, line, next)) {
      pos = next;
      // The size limit counts from the start of this head, so bytes of interim heads that were
      // skipped do not count toward it.
      if (pos - start > kMaxHeadBytes) return fail({ErrorKind::HeadTooLarge, {}});
      if (line.empty()) {
        complete = true;
        break;
      }
      // The blank line that ends the head is not counted as a field.
      if (++count > kMaxHeaderFields) return fail({ErrorKind::HeadTooLarge, {}});
      auto colon = line.find(':');
      // A missing colon or an empty name fails. A space before the colon fails the token check
      // below.
      if (colon == std::string_view::npos || colon == 0) return fail({ErrorKind::InvalidHeader, {}});
      auto name = line.substr(0, colon);
      if (!std::all_of(name.begin(), name.end(), [](char c) { return is_token_char(static_cast<unsigned char>(c)); }))
        return fail({ErrorKind::InvalidHeader, {}});
      auto value = line.substr(colon + 1);
      if (!all_text(value)) return fail({ErrorKind::InvalidHeader, {}});
      note_field(name, trim(value), fields);
    }
    // The head is incomplete. Nothing is consumed, and the whole head is parsed again once more
    // data arrives.
    if (!complete) {
      if (input.size() - start > kMaxHeadBytes) return fail({ErrorKind::HeadTooLarge, {}});
      return Step{Kind::NeedMore, start, {}};
    }

    // A 101 answer ends parsing with an error, because the request asked for no upgrade.
    if (status == 101) return fail({ErrorKind::UnexpectedSwitch, {}});
    if (status < 200) {
      // Interim answer (100 Continue and the like): skip it, the final one follows.
      start = pos;
      continue;
    }

    status_ = status;
    // HTTP/1.0 is reusable only when it names keep-alive and not close. HTTP/1.1 is reusable
    // unless it names close.
    keep_alive_ = http10 ? (fields.keep_alive && !fields.close) : !fields.close;
    // 204 and 304 carry no body whatever the fields say, so they finish on the next step.
    if (status == 204 || status == 304) {
      state_ = State::BodyLength;
      remaining_ = 0;
    } else if (fields.has_transfer_encoding) {
      // Content-Length is ignored next to Transfer-Encoding; such a peer is not reused.
      if (fields.content_length || fields.bad_content_length) keep_alive_ = false;
      if (fields.chunked) {
        state_ = State::ChunkSize;
      } else {
        state_ = State::BodyToClose;
        keep_alive_ = false;
      }
    } else if (fields.bad_content_length) {
      return fail({ErrorKind::InvalidContentLength, {}});
    } else if (fields.content_length) {
      state_ = State::BodyLength;
      remaining_ = *fields.content_length;
    } else {
      state_ = State::BodyToClose;
      keep_alive_ = false;
    }
    // The parser asks for no data: the body is parsed by the next call on the rest of the input.
    return Step{Kind::Head, pos, {}};
  }
}

base::Result<ResponseParser::Step, Error> ResponseParser::step(std::string_view input) {
  switch (state_) {
    case State::Head:
      return parse_head(input);

    case State::BodyLength:
    case State::ChunkData: {
      // A length body that has reached zero is Done and consumes nothing. A chunk that has reached
      // zero moves on to its line end.
      if (remaining_ == 0) {
        if (state_ == State::BodyLength) {
          state_ = State::Done;
          return Step{Kind::Done, 0, {}};
        }
        state_ = State::ChunkDataEnd;
        return step(input);
      }
      if (input.empty()) return Step{Kind::NeedMore, 0, {}};
      // With 10 bytes remaining and 4 in the input, 4 are handed out and 6 remain. With 3
      // remaining, only 3 of the 4 are taken.
      auto n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, input.size()));
      remaining_ -= n;
      return Step{Kind::Body, n, input.substr(0, n)};
    }

    // On success this recurses into the next state on the rest of the input. It adds the size line
    // to that result's `consumed`, so one call can return chunk data that lies beyond the line.
    case State::ChunkSize: {
      std::string_view line;
      std::size_t next = 0;
      if (!next_line(input, 0, line, next)) {
        if (input.size() > kMaxChunkLine) return fail({ErrorKind::Body, "invalid chunk size line"});
        return Step{Kind::NeedMore, 0, {}};
      }
      if (next > kMaxChunkLine) return fail({ErrorKind::Body, "invalid chunk size line"});
      std::uint64_t size = 0;
      std::size_t i = 0;
      for (; i < line.size(); ++i) {
        char c = line[i];
        int digit = (c >= '0' && c <= '9') ? c - '0'
                    : ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') ? (c | 0x20) - 'a' + 10
                                                                : -1;
        if (digit < 0) break;
        // Shifting left by 4 would lose bits once any of the top four are set. So
        // "FFFFFFFFFFFFFFFF" (16 digits) passes, and a 17th nonzero digit fails.
        if (size >> 60) return fail({ErrorKind::Body, "invalid chunk size: overflow"});
        size = size * 16 + static_cast<unsigned>(digit);
      }
      // The line must start with a hex digit.
      if (i == 0) return fail({ErrorKind::Body, "invalid chunk size line"});
      auto rest = line.substr(i);
      while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
      // After the digits and optional blanks, only a ";" chunk extension may follow, and it is not
      // interpreted.
      if (!rest.empty() && (rest.front() != ';' || !all_text(rest)))
        return fail({ErrorKind::Body, "invalid chunk size line"});
      remaining_ = size;
      // A zero size is the last chunk. remaining_ is then 0, and Trailers reuses it as its byte
      // count.
      state_ = size == 0 ? State::Trailers : State::ChunkData;
      auto s = step(input.substr(next));
      if (s) s->consumed += next;
      return s;
    }

    case State::ChunkDataEnd: {
      if (input.empty()) return Step{Kind::NeedMore, 0, {}};
      std::size_t n = 0;
      // Accepts LF or CRLF after chunk data. A lone CR at the end of the input waits for the next
      // byte.
      if (input[0] == '\n') {
        n = 1;
      } else if (input[0] == '\r') {
        if (input.size() < 2) return Step{Kind::NeedMore, 0, {}};
        if (input[1] != '\n') return fail({ErrorKind::Body, "invalid chunk body LF"});
        n = 2;
      } else {
        return fail({ErrorKind::Body, "invalid chunk body CR"});
      }
      state_ = State::ChunkSize;
      auto s = step(input.substr(n));
      if (s) s->consumed += n;
      return s;
    }

    case State::Trailers: {
      std::size_t pos = 0;
      std::string_view line;
      std::size_t next = 0;
      while (next_line(input, pos, line, next)) {
        // remaining_ carries across calls because consumed lines are erased by the caller. Whole
        // trailer lines are consumed and dropped.
        remaining_ += next - pos;  // trailer bytes seen so far
        pos = next;
        if (remaining_ > kMaxHeadBytes) return fail({ErrorKind::Body, "chunk trailers are too large"});
        if (line.empty()) {
          state_ = State::Done;
          return Step{Kind::Done, pos, {}};
        }
      }
      // A trailer line that is still incomplete counts toward the limit too, so one endless line
      // fails.
      if (remaining_ + (input.size() - pos) > kMaxHeadBytes)
        return fail({ErrorKind::Body, "chunk trailers are too large"});
      return Step{Kind::NeedMore, pos, {}};
    }

    case State::BodyToClose:
      if (input.empty()) return Step{Kind::NeedMore, 0, {}};
      // Everything supplied belongs to the body until the stream ends.
      return Step{Kind::Body, input.size(), input};

    case State::Done:
      return Step{Kind::Done, 0, {}};

    case State::Failed:
      break;
  }
  return fail({ErrorKind::Connection, "response parser used after a failure"});
}

// The leftover input is not looked at. The state alone decides.
base::Result<ResponseParser::Step, Error> ResponseParser::finish(std::string_view input) {
  (void)input;
  switch (state_) {
    case State::Head:
      // A partial head, or none at all, is an incomplete message.
      return fail({ErrorKind::IncompleteMessage, {}});
    case State::BodyToClose:
    case State::Done:
      // Ending the stream is the normal end here, but the connection is closed, so keep-alive is
      // cleared.
      state_ = State::Done;
      keep_alive_ = false;
      return Step{Kind::Done, 0, {}};
    case State::BodyLength:
      // A length body that is already fully read completes here.
      if (remaining_ == 0) {
        state_ = State::Done;
        keep_alive_ = false;
        return Step{Kind::Done, 0, {}};
      }
      [[fallthrough]];
    case State::ChunkSize:
    case State::ChunkData:
    case State::ChunkDataEnd:
    case State::Trailers:
      return fail({ErrorKind::Body, std::string(kEndOfFileInBody)});
    case State::Failed:
      break;
  }
  return fail({ErrorKind::Connection, "response parser used after a failure"});
}

}  // namespace net
