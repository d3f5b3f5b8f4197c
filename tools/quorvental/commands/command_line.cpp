// The command line of quorvental: parses it, says what is wrong with it, and
// runs the one subcommand that it names (main.cpp only calls this).
#include "commands/command_line.h"

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <map>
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

// The number of single-character edits that turn `a` into `b`.
size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// Every spelling of the options that `command` takes ("--json", "-o", ...),
// and whether the option takes a value.
std::map<std::string, bool> OptionSpellings(const CLI::App& command) {
  std::map<std::string, bool> spellings;
  for (const CLI::Option* option : command.get_options()) {
    bool takes_value = option->get_items_expected_min() > 0;
    for (const std::string& name : option->get_lnames()) spellings["--" + name] = takes_value;
    for (const std::string& name : option->get_snames()) spellings["-" + name] = takes_value;
  }
  return spellings;
}

// The first word of the line that stands where an option would and is none
// of `command`'s options; nullopt when there is none. The word after an
// option that takes a value is that value (-1, -inf), and only what stands
// before "=" names a long option.
std::optional<std::string> UnknownOption(const CLI::App& command, int argc, char** argv) {
  std::map<std::string, bool> known = OptionSpellings(command);
  for (int i = 2; i < argc; ++i) {
    std::string word = argv[i];
    if (word == "--") break;
    if (word.size() < 2 || word[0] != '-') continue;
    // After one dash, the first letter names the option (-ofile, -qv).
    std::string name = word[1] == '-' ? word.substr(0, word.find('=')) : word.substr(0, 2);
    auto found = known.find(name);
    if (found == known.end()) return name;
    if (found->second && name.size() == word.size()) ++i;  // its value follows
  }
  return std::nullopt;
}

// "--jsn: dump has no such option; did you mean --json?": the long spelling
// fewest edits away, when a third of the word or fewer differs; of two as
// near, one that the word begins. A letter after one dash is too short to
// tell what was meant.
std::string UnknownOptionMessage(const CLI::App& command, const std::string& word) {
  std::string nearest;
  // Twice the edits, less one for a spelling the word begins.
  size_t best = word.starts_with("--") ? 2 * (std::max<size_t>(2, word.size() / 3) + 1) : 0;
  for (const auto& [spelling, takes_value] : OptionSpellings(command)) {
    if (!spelling.starts_with("--")) continue;
    size_t score = 2 * EditDistance(word, spelling) - (spelling.starts_with(word) ? 1 : 0);
    if (score < best) {
      best = score;
      nearest = spelling;
    }
  }
  std::string hint = nearest.empty() ? "" : fmt::format("; did you mean {}?", nearest);
  return fmt::format("{}: {} has no such option{} (see quorvental {} --help)", word,
                     command.get_name(), hint, command.get_name());
}

// The program that --elf names, when it is not there to be read: said as
// missing, before a subcommand would say only that it does not open.
std::string MissingProgram(const CLI::App& command) {
  const CLI::Option* elf = command.get_option_no_throw("--elf");
  if (elf == nullptr || elf->count() == 0) return {};
  std::string path = elf->as<std::string>();
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    return fmt::format("{}: no such file; --elf names the ELF program that the trace ran", path);
  }
  if (std::filesystem::is_directory(path, ec)) {
    return fmt::format("{}: is a directory; --elf names the ELF program that the trace ran", path);
  }
  return {};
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
    // An unknown option is named first: what CLI11 says of the rest of the
    // line follows from it (a value taken for the file, a file missing).
    for (const SetUpCommand& command : commands) {
      if (command.app->get_name() != argv[1]) continue;
      if (std::optional<std::string> word = UnknownOption(*command.app, argc, argv)) {
        Say("{}", UnknownOptionMessage(*command.app, *word));
        return kExitUsage;
      }
    }
    int status = app.exit(e);
    return status == 0 ? kExitOk : kExitUsage;
  }
  for (const SetUpCommand& command : commands) {
    if (!command.app->parsed()) continue;
    if (std::string missing = MissingProgram(*command.app); !missing.empty()) {
      return Fail("{}", missing);
    }
    return WithOutputWritten(command.run());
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
