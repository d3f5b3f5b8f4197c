// quorvental: capture trace data through the library and look at capture
// files without writing a host program. The subcommands come from the command
// table (commands/command_table.cpp), the parsing from commands/command_line.cpp.
#include "commands/command_line.h"

int main(int argc, char** argv) {
  return qv::cli::RunCommandLine(argc, argv);
}
