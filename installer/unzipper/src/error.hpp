#pragma once
// Error values of the unzipper: an I/O error kind with its text, the
// exit code each kind ends the program with, and a small result type.
#include <string>
#include <utility>
#include <variant>

namespace unzip {

enum class ErrorKind { NotFound, InvalidInput, InvalidData, UnexpectedEof, WriteZero, Other };

struct Error {
  ErrorKind kind = ErrorKind::Other;
  std::string text;
};

inline constexpr int kExitOk = 0;
inline constexpr int kExitNotFound = 1;
inline constexpr int kExitInvalidData = 2;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitInvalidInput = 3;
inline constexpr int kExitOther = 4;

constexpr int exit_code(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::NotFound: return kExitNotFound;
    case ErrorKind::InvalidData: return kExitInvalidData;
    case ErrorKind::InvalidInput: return kExitInvalidInput;
    default: return kExitOther;
  }
}

// Kind of a Windows error code, as far as the exit code cares.
constexpr ErrorKind kind_of_os_error(unsigned long code) {
  switch (code) {
    case 2: case 3: case 15: case 53: case 67: return ErrorKind::NotFound;
    case 87: case 131: case 10022: return ErrorKind::InvalidInput;
    default: return ErrorKind::Other;
  }
}

inline Error unexpected_eof() { return {ErrorKind::UnexpectedEof, "failed to fill whole buffer"}; }

// A value or an error.
template <class T, class E>
class Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(E error) : v_(std::in_place_index<1>, std::move(error)) {}
  bool ok() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  E& error() & { return std::get<1>(v_); }
  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, E> v_;
};

struct Unit {};
template <class E>
using Status = Result<Unit, E>;
inline constexpr Unit kOk{};

}  // namespace unzip
