// The command line of quorvental: parses it, says what is wrong with it, and
// runs the one subcommand that it names (main.cpp only calls this).
#include "commands/command_line.h"

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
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

// -h or --help anywhere before "--" asks for help, whatever else is wrong
// with the line, as CLI11 would only see after checking the values.
bool AsksForHelp(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    if (word == "--") return false;
    if (word == "-h" || word == "--help") return true;
  }
  return false;
}

// The help of the subcommand named first, or of the command.
int PrintHelp(CLI::App& app, const std::vector<SetUpCommand>& commands, int argc, char** argv) {
  for (const SetUpCommand& command : commands) {
    if (argc > 1 && command.app->get_name() == argv[1]) {
      fmt::print("{}", command.app->help(app.get_name()));
      return kExitOk;
    }
  }
  fmt::print("{}", app.help());
  return kExitOk;
}

// CLI11's messages, in the command's own form.
std::string FailureMessage(const CLI::App*, const CLI::Error& e) {
  return fmt::format("quorvental: {}; see --help\n", e.what());
}

// A subcommand's status, unless what it printed could not all be written
// (a full disk, a closed pipe): then that is the failure.
int WithOutputWritten(int status) {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
  return Fail("{}", kCannotWriteOutput);
}

int Run(int argc, char** argv) {
  CLI::App app("Capture trace data through Quorvental and look at capture files.", "quorvental");
  app.require_subcommand(1);
  app.set_version_flag("--version", VersionText());
  std::vector<SetUpCommand> commands;
  for (const Command& command : Commands()) {
    CLI::App* sub = app.add_subcommand(command.name);
    commands.push_back({sub, command.set_up(*sub)});
  }
  if (AsksForHelp(argc, argv)) return PrintHelp(app, commands, argc, argv);
  app.failure_message(FailureMessage);
  if (std::optional<std::string> problem = SubcommandProblem(argc, argv)) {
    Say("{}", *problem);
    return kExitUsage;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    int status = app.exit(e);
    return status == 0 ? kExitOk : kExitUsage;
  }
  for (const SetUpCommand& command : commands) {
    if (command.app->parsed()) return WithOutputWritten(command.run());
  }
  Say("no subcommand ran");
  return kExitUsage;
}

}  // namespace

int RunCommandLine(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    // {fmt} throws when a print to a full or closed standard output fails.
    if (std::ferror(stdout)) return Fail("{}", kCannotWriteOutput);
    return Fail("{}", e.what());
  }
}

}  // namespace qv::cli
