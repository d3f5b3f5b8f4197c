// quorvental: capture trace data through the library and look at capture
// files without writing a host program. The subcommands come from the command
// table (commands/command_table.cpp); this file only parses and dispatches.
#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "commands/command.h"
#include "util/report.h"
#include "util/version.h"

namespace qv::cli {
namespace {

struct SetUpCommand {
  CLI::App* app;
  CommandRun run;
};

// CLI11 says only "A subcommand is required" for a missing or unknown one.
std::optional<std::string> SubcommandProblem(int argc, char** argv) {
  std::vector<std::string> names;
  for (const Command& command : Commands()) names.push_back(command.name);
  std::string list = fmt::format("{}", fmt::join(names, ", "));
  if (argc < 2) return fmt::format("give a subcommand: {}", list);
  std::string word = argv[1];
  if (word == "-h" || word == "--help" || word == "--version") return std::nullopt;
  if (std::find(names.begin(), names.end(), word) != names.end()) return std::nullopt;
  if (word.starts_with('-'))
    return fmt::format("{}: no such option; give a subcommand: {}", word, list);
  return fmt::format("{}: no such subcommand; give one of {}", word, list);
}

int Main(int argc, char** argv) {
  CLI::App app("Capture trace data through Quorvental and look at capture files.", "quorvental");
  app.require_subcommand(1);
  app.set_version_flag("--version", VersionText());
  std::vector<SetUpCommand> commands;
  for (const Command& command : Commands()) {
    CLI::App* sub = app.add_subcommand(command.name);
    commands.push_back({sub, command.set_up(*sub)});
  }
  if (std::optional<std::string> problem = SubcommandProblem(argc, argv)) {
    fmt::print(stderr, "quorvental: {}\n", *problem);
    return kExitUsage;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    int status = app.exit(e);
    return status == 0 ? kExitOk : kExitUsage;
  }
  for (const SetUpCommand& command : commands) {
    if (command.app->parsed()) return command.run();
  }
  fmt::print(stderr, "quorvental: no subcommand ran\n");
  return kExitUsage;
}

}  // namespace
}  // namespace qv::cli

int main(int argc, char** argv) {
  try {
    return qv::cli::Main(argc, argv);
  } catch (const std::exception& e) {
    return qv::cli::Fail("{}", e.what());
  }
}
