/*
 * Registers on a CLI11 command the options that name a program, with help text that also tells
 * whether this build can use them. AddElfOption comes first: the option it returns is what
 * AddLinesOption ties --lines to.
 */
#include "commands/program_options.h"

#include <fmt/format.h>

#include <cstdint>

#include "util/option_checks.h"

namespace qv::cli {

namespace {

const char* Unavailable() {
  return ProgramSymbolsAvailable() ? "" : " (not available in this build)";
}

}  // namespace

CLI::Option* AddElfOption(CLI::App& command, ProgramOptions& program, const char* what) {
  CLI::Option* elf = command.add_option(
      "--elf", program.elf,
      fmt::format("ELF program whose function symbols {}{}", what, Unavailable()));
  // CLI11 rejects --load-base given without --elf; 0 is a valid address.
  command
      .add_option("--load-base", program.load_base,
                  fmt::format("address the program's lowest loadable segment was loaded at, for "
                              "a position-independent program or a shared object{}",
                              Unavailable()))
      ->transform(WholeNumber("an address", 0, UINT64_MAX))
      ->needs(elf);
  return elf;
}

// `lines` is held by reference and must outlive parsing.
void AddLinesOption(CLI::App& command, bool& lines, CLI::Option* elf, const char* what) {
  command
      .add_flag("--lines", lines,
                fmt::format("{} (from --elf's line table){}", what, Unavailable()))
      ->needs(elf);
}

}  // namespace qv::cli
