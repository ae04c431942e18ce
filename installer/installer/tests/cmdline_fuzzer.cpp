// Command lines: whatever the arguments, quoting then splitting gives them
// back; splitting and parsing any line never fails badly.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "installer/installer/src/args.hpp"
#include "installer/installer/src/launch.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::u16string units(size / 2, u'\0');
  if (!units.empty()) std::memcpy(units.data(), data, units.size() * 2);

  // Arguments are the runs between 0 units.
  std::vector<std::u16string> args;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= units.size(); ++i) {
    if (i == units.size() || units[i] == u'\0') {
      args.emplace_back(units, start, i - start);
      start = i + 1;
    }
  }
  const std::u16string program = u"C:\\Program Files\\p.exe";
  const auto line = installer::build_command_line(program, args);
  if (!line) std::abort();
  std::vector<std::u16string> expected{program};
  expected.insert(expected.end(), args.begin(), args.end());
  if (installer::split_command_line(*line) != expected) std::abort();

  auto split = installer::split_command_line(units);
  split.erase(split.begin());
  (void)installer::parse_arguments(std::move(split), "Tarvelo", {}, std::nullopt,
                                   [](std::string_view, installer::InstallType) { return std::optional<std::string>(); });
  return 0;
}
