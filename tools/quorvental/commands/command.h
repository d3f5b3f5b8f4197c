// The subcommands of quorvental, each in a file of its own under commands/,
// each one entry in the command table. A subcommand's set-up adds its options
// to its CLI11 app and returns what runs it once they are parsed; main runs
// the one subcommand that was given, and nothing else.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_COMMANDS_COMMAND_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_COMMANDS_COMMAND_H_

#include <CLI/CLI.hpp>

#include <functional>
#include <span>

namespace qv::cli {

// Runs a subcommand with the options parsed into it; gives the exit status.
using CommandRun = std::function<int()>;

struct Command {
  const char* name;
  // Describes the subcommand, adds its options (bound to storage the run
  // keeps) and returns the run.
  CommandRun (*set_up)(CLI::App& command);
};

// Every subcommand, in the order that help and messages list them.
std::span<const Command> Commands();

CommandRun SetUpCapture(CLI::App& command);
CommandRun SetUpInfo(CLI::App& command);
CommandRun SetUpDump(CLI::App& command);
CommandRun SetUpRecover(CLI::App& command);
CommandRun SetUpImport(CLI::App& command);
CommandRun SetUpSynth(CLI::App& command);
CommandRun SetUpPlot(CLI::App& command);
CommandRun SetUpProfile(CLI::App& command);
CommandRun SetUpExport(CLI::App& command);
CommandRun SetUpCoverage(CLI::App& command);
CommandRun SetUpAnnotate(CLI::App& command);
CommandRun SetUpTop(CLI::App& command);
CommandRun SetUpServe(CLI::App& command);
CommandRun SetUpItm(CLI::App& command);

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_COMMANDS_COMMAND_H_
