#include "app/command_line.h"

#include <string_view>

#include "brindlex_settings.h"

namespace brindlex {
namespace {

std::string program_name(std::span<const char* const> args) {
  if (args.empty() || !args[0] || !*args[0]) return "brindlex";
  std::string_view name = args[0];
  if (const auto slash = name.rfind('/'); slash != std::string_view::npos)
    name.remove_prefix(slash + 1);
  return name.empty() ? "brindlex" : std::string(name);
}

}  // namespace

CommandLineOutcome read_command_line(std::span<const char* const> args) {
  const std::string name = program_name(args);
  const std::string usage = "Usage: " + name + " [--help] [--version]\n";
  if (args.size() <= 1) return {};
  if (args.size() == 2) {
    const std::string_view option = args[1] ? args[1] : "";
    if (option == "--version")
      return {false,
              0,
              std::string(settings::kProductName) + " " + std::string(settings::kVersion) + "\n",
              {}};
    if (option == "--help")
      return {false,
              0,
              usage + std::string(settings::kProductName) + ": " +
                  std::string(settings::kDescription) + ".\n",
              {}};
  }
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string_view arg = args[i] ? args[i] : "";
    if (arg == "--version" || arg == "--help") continue;
    const std::string what = arg.starts_with("-") ? "unknown option" : "unexpected argument";
    return {false, 2, {}, name + ": " + what + " '" + std::string(arg) + "'\n" + usage};
  }
  // --version and --help together, or one of them twice.
  return {false, 2, {}, name + ": --help and --version are used alone\n" + usage};
}

}  // namespace brindlex
