// annotate --asm: each instruction of one function with the records at it
// and their share of the function's, beside the source line it comes from,
// from the program's code (the instruction decoder) and its line table. What
// the program's mapping symbols mark as data is listed as data, never decoded.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_CALLS_ASM_LISTING_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_CALLS_ASM_LISTING_H_

#include <string>

#include "hits/hit_counter.h"
#include "symbols/symbolizer.h"

namespace qv::cli {

// Prints the listing of `function` for the records of `window` of the
// capture `file`; the exit status.
int PrintAsmListing(const std::string& file, const RecordWindow& window,
                    const ProgramOptions& program, const std::string& function);

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_CALLS_ASM_LISTING_H_
