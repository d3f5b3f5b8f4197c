// A build without libdw (the Windows one): source lines and --load-base say
// they cannot be used.
#include "line_table.h"

namespace qv::cli {
namespace {

const char* const kLinesUnavailable =
    "source lines are not available in this build of quorvental (it was built without libdw)";

}  // namespace

bool LineTable::Load(const std::string&, uint64_t, std::string* error) {
  *error = kLinesUnavailable;
  return false;
}

bool LineTable::Read(ElfFile&, uint64_t, std::string* error) {
  *error = kLinesUnavailable;
  return false;
}

bool ProgramLoadBias(const std::string&, uint64_t, uint64_t*, std::string* error) {
  *error = "--load-base is not available in this build of quorvental (it was built without libelf)";
  return false;
}

}  // namespace qv::cli
