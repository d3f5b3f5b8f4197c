// A build without Capstone (the Windows one): calls cannot be rebuilt.
#include "calls/instruction.h"

namespace qv::cli {

bool InstructionsAvailable() {
  return false;
}

std::unique_ptr<InstructionDecoder> MakeInstructionDecoder(uint16_t, bool, std::string* error) {
  *error = "calls are not available in this build of quorvental (it was built without Capstone)";
  return nullptr;
}

}  // namespace qv::cli
