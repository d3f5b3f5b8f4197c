/*
 * Turns an ELF machine number into a name for messages by searching a small constant table,
 * falling back to the number itself: 8 gives "MIPS", 9 gives "ELF machine 9".
 */
#include <fmt/format.h>

#include "elf/machine_name.h"

namespace qv::cli {

std::string MachineName(uint16_t machine) {
  struct Named {
    uint16_t machine;
    const char* name;
  };
  static constexpr Named kNames[] = {
      {kMachineX86, "x86"}, {8, "MIPS"},          {20, "PowerPC"},
      {21, "PowerPC64"},    {kMachineArm, "ARM"}, {42, "SuperH"},
      {43, "SPARC V9"},     {50, "IA-64"},        {kMachineX86_64, "x86-64"},
      {83, "AVR"},          {94, "Xtensa"},       {kMachineAarch64, "AArch64"},
      {243, "RISC-V"},      {258, "LoongArch"},
  };
  // The search is linear, so entries need no order.
  for (const Named& n : kNames) {
    if (n.machine == machine) return n.name;
  }
  return fmt::format("ELF machine {}", machine);
}

}  // namespace qv::cli
