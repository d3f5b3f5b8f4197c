// ELF machines: the numbers the ISA rows and the program room name, and every
// machine's name for messages.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_ELF_MACHINE_NAME_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_ELF_MACHINE_NAME_H_

#include <cstdint>
#include <string>

namespace qv::cli {

// The ELF machine numbers the ISA rows (calls/isa.cpp) and the program room name.
constexpr uint16_t kMachineX86 = 3;
constexpr uint16_t kMachineArm = 40;
constexpr uint16_t kMachineX86_64 = 62;
constexpr uint16_t kMachineAarch64 = 183;

// The name of an ELF machine ("x86-64", "ARM", "RISC-V", or "ELF machine N").
std::string MachineName(uint16_t machine);

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_ELF_MACHINE_NAME_H_
