// TarveloUnzipper: extracts a ZIP archive into a folder inside the current
// directory. The installer reads only its exit code.
#include <windows.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "base/src/fs.hpp"
#include "base/src/handle_windows.hpp"
#include "base/src/result.hpp"
#include "base/src/utf.hpp"
#include "base/src/winpath.hpp"
#include "events/src/logging.hpp"
#include "events/src/quoted.hpp"
#include "inheritable_thread_local/src/fatal.hpp"
#include "installer/unzipper/src/cli.hpp"
#include "installer/unzipper/src/error.hpp"
#include "installer/unzipper/src/fs_windows.hpp"
#include "installer/unzipper/src/rules.hpp"
#include "installer/unzipper/src/zip_reader.hpp"

namespace unzip {
namespace {

constexpr std::string_view tarvelo_log_module = "TarveloUnzipper";

// Entry data moves through one buffer of this size.
constexpr std::size_t kCopyBuffer = 8 * 1024;
// The archive itself is read in large blocks.
constexpr std::size_t kReadAhead = 1024 * 1024;

base::Unexpected<Error> with_context(ErrorKind kind, std::string_view context, const std::string& detail) {
  return base::unexpected(Error{kind, std::string(context) + detail});
}

base::Result<void, Error> copy_entry(EntryReader& reader, const base::UniqueHfile& out) {
  std::array<std::uint8_t, kCopyBuffer> buf;
  for (;;) {
    auto n = reader.read(buf);
    if (!n) return base::unexpected(std::move(n).error());
    if (*n == 0) return {};
    if (auto s = win::write_all(out, std::span<const std::uint8_t>(buf.data(), *n)); !s) return s;
  }
}

base::Result<void, Error> extract_archive(const std::u16string& archive, const std::u16string& target) {
  if (!win::metadata_ok(archive))
    return with_context(ErrorKind::NotFound, "Archive file not found: ", events::quoted(archive));

  auto cwd = win::current_dir();
  if (!cwd) return with_context(ErrorKind::Other, "Failed to get current directory: ", to_log_text(cwd.error()));

  // A missing target is refused rather than created: creating it before the
  // containment test could make folders outside the current directory.
  if (!win::metadata_ok(target))
    return with_context(ErrorKind::NotFound, "Target directory not found: ", events::quoted(target));

  if (!is_inside_current_dir(target, *cwd)) {
    return base::unexpected(Error{
        ErrorKind::InvalidInput, "Target directory is not a child of the current directory: " + events::quoted(target) +
                                     " is not a child of " + events::quoted(*cwd)});
  }

  auto file = win::open_for_reading(archive);
  if (!file) return base::unexpected(std::move(file).error());
  win::FileSource file_source(*file);
  ReadAheadSource source(file_source, kReadAhead);

  auto zip = ZipArchive::open(source);
  if (!zip) return with_context(ErrorKind::InvalidData, "Failed to open ZIP archive: ", to_log_text(zip.error()));

  for (std::size_t i = 0; i < zip->size(); ++i) {
    auto reader = zip->reader(i);
    if (!reader)
      return with_context(ErrorKind::InvalidData, "Failed to read file from archive: ", to_log_text(reader.error()));
    const std::u16string& name = zip->entry(i).name;
    if (!is_safe_entry_name(name)) continue;

    const std::u16string outpath = base::winpath::join(target, name);
    if (is_directory_name(name)) {
      if (auto made = base::create_dir_all(outpath); !made)
        return base::unexpected(win::create_dir_error(made.error()));
    } else {
      if (auto parent = base::winpath::parent(outpath); parent && !win::metadata_ok(*parent)) {
        if (auto made = base::create_dir_all(*parent); !made)
          return base::unexpected(win::create_dir_error(made.error()));
      }
      auto out = win::create_output_file(outpath);
      if (!out) return base::unexpected(std::move(out).error());
      if (auto s = copy_entry(*reader, *out); !s) return s;
    }
    EV_INFO("Extracted: {:?}", outpath, events::kv_dbg("outpath", outpath));
  }

  EV_INFO("Successfully extracted {:?} to {:?}", archive, target, events::kv_dbg("archive_path", archive),
          events::kv_dbg("target_dir", target));
  return {};
}

void write_text(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

int unzipper_main(int argc, wchar_t** argv) {
  std::vector<std::u16string> args;
  args.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) args.push_back(base::from_wide(argv[i]));
  const CommandLine cl = parse_command_line(args);
  switch (cl.kind) {
    case CommandLine::Kind::Help:
      write_text(stdout, cl.text);
      return cl.exit_code;
    case CommandLine::Kind::UsageError:
      write_text(stderr, cl.text);
      return cl.exit_code;
    case CommandLine::Kind::Run:
      break;
  }
  auto result = extract_archive(cl.args.archive, cl.args.target);
  if (!result) {
    write_text(stderr, "Error: " + to_log_text(result.error()) + "\n");
    return exit_code(result.error().kind);
  }
  return kExitOk;
}

}  // namespace
}  // namespace unzip

int wmain(int argc, wchar_t** argv) {
  events::use_binary_stdio();
  return itl::run_main([&] { return unzip::unzipper_main(argc, argv); });
}
