// The options that name a program: --elf with --load-base, and --lines.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_COMMANDS_PROGRAM_OPTIONS_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_COMMANDS_PROGRAM_OPTIONS_H_

#include <CLI/CLI.hpp>

#include "symbols/symbolizer.h"

namespace qv::cli {

// --elf PROGRAM and --load-base ADDRESS, which needs it; a build without a
// symbolizer keeps the options to say why they cannot be used. Gives --elf.
CLI::Option* AddElfOption(CLI::App& command, ProgramOptions& program, const char* what);

// --lines, which needs `elf`: what the option does with the program's lines.
void AddLinesOption(CLI::App& command, bool& lines, CLI::Option* elf, const char* what);

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_COMMANDS_PROGRAM_OPTIONS_H_
