#pragma once
// The unzipper's command line, parsed by hand over UTF-16 arguments so that a
// path that is not valid Unicode reaches the file system unchanged.
#include <span>
#include <string>

namespace unzip {

struct Args {
  std::u16string archive;
  std::u16string target;
};

struct CommandLine {
  enum class Kind { Run, Help, UsageError };
  Kind kind = Kind::UsageError;
  Args args;         // for Run
  std::string text;  // help page (stdout) or usage error (stderr), UTF-8
  int exit_code = 2;
};

// `argv[0]` is the program's own path; its file name is the name shown in the usage line.
CommandLine parse_command_line(std::span<const std::u16string> argv);

}  // namespace unzip
