// The whole command line of quorvental, from argv to the exit status.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_COMMANDS_COMMAND_LINE_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_COMMANDS_COMMAND_LINE_H_

namespace qv::cli {

// Parses the arguments, runs the subcommand they name and gives the exit
// status; a line that is wrong gets one "quorvental: " message on standard
// error and kExitUsage.
int RunCommandLine(int argc, char** argv);

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_COMMANDS_COMMAND_LINE_H_
