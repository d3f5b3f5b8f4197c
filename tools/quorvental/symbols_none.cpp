// A build without libelf (the Windows one): --elf says it cannot be used.
#include "symbols.h"

namespace qv::cli {
namespace {

const char* const kElfUnavailable =
    "--elf is not available in this build of quorvental (it was built without libelf)";

}  // namespace

bool SymbolTable::Available() {
  return false;
}

bool SymbolTable::Load(const std::string&, std::string* error, std::optional<uint64_t>) {
  *error = kElfUnavailable;
  return false;
}

}  // namespace qv::cli
