#pragma once
// Error values of the unzipper: an I/O error kind with its text, and the exit
// code each kind ends the program with.
#include <string>

#include "base/src/result.hpp"

namespace unzip {

enum class ErrorKind { NotFound, InvalidInput, InvalidData, UnexpectedEof, WriteZero, Other };

struct Error {
  ErrorKind kind = ErrorKind::Other;
  std::string text;
};

// The error's line as the program prints it, after "Error: ".
inline std::string to_log_text(const Error& error) { return error.text; }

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

}  // namespace unzip
