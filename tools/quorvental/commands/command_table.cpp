/*
 * Pairs each subcommand's name with the function that sets it up, in one constant table that other
 * files reach through a read-only span.
 */
#include "commands/command.h"

namespace qv::cli {

namespace {

constexpr Command kCommands[] = {
    {"capture", SetUpCapture},    //
    {"info", SetUpInfo},          //
    {"dump", SetUpDump},          //
    {"recover", SetUpRecover},    //
    {"import", SetUpImport},      //
    {"synth", SetUpSynth},        //
    {"plot", SetUpPlot},          //
    {"profile", SetUpProfile},    //
    {"export", SetUpExport},      //
    {"coverage", SetUpCoverage},  //
    {"annotate", SetUpAnnotate},  //
    {"top", SetUpTop},            //
    {"serve", SetUpServe},        //
    {"itm", SetUpItm},            //
};

}  // namespace

// The table has static storage, so the span stays valid for the whole run.
std::span<const Command> Commands() {
  return kCommands;
}

}  // namespace qv::cli
