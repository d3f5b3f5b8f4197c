// The instruction sets the call walk knows, and their classifiers. They
// class instructions by identity and operands rather than by Capstone's
// groups, which differ between architectures in what they call a call or a
// return.
#include "calls/isa.h"

#include <capstone/capstone.h>

#include <string>
#include <vector>

#include "elf/machine_name.h"

namespace qv::cli {
namespace {

// Reads insn.detail, as all the classifiers here do; Capstone fills it only for a handle opened
// with its detail option on.
bool HasGroup(const cs_insn& insn, uint8_t group) {
  for (uint8_t i = 0; i < insn.detail->groups_count; ++i) {
    if (insn.detail->groups[i] == group) return true;
  }
  return false;
}

// The group picks the flow; the instruction's id and first operand then settle whether it is
// conditional and whether its target is known.
Instruction ClassX86(const cs_insn& insn, const InstructionPlace&) {
  Instruction out{0, Flow::kOther, static_cast<uint8_t>(insn.size), false, false};
  const cs_x86& x86 = insn.detail->x86;
  uint8_t prefix = x86.prefix[0];
  // A repeated string instruction can be recorded several times at one address, so a step from an
  // address to itself has to be allowed for it.
  out.repeats = prefix == X86_PREFIX_REP || prefix == X86_PREFIX_REPNE;  // REPE is REP
  bool immediate = x86.op_count > 0 && x86.operands[0].type == X86_OP_IMM;
  if (HasGroup(insn, CS_GRP_CALL)) {
    out.flow = Flow::kCall;
  } else if (HasGroup(insn, CS_GRP_RET) || HasGroup(insn, CS_GRP_IRET)) {
    out.flow = Flow::kReturn;
  } else if (HasGroup(insn, CS_GRP_JUMP)) {
    // Everything else in the jump group, such as je, may fall through and so counts as
    // conditional.
    bool plain = insn.id == X86_INS_JMP || insn.id == X86_INS_LJMP;
    out.flow = immediate ? Flow::kJump : Flow::kIndirectJump;
    out.conditional = !plain;
  } else {
    return out;
  }
  // An immediate is not always a target: in "ret 8" it is a count of stack bytes, and far calls
  // and jumps split theirs into segment and offset. Those stay without a direct target.
  if (immediate && out.flow != Flow::kReturn && insn.id != X86_INS_LCALL &&
      insn.id != X86_INS_LJMP) {
    out.direct = true;
    out.target = static_cast<uint64_t>(x86.operands[0].imm);
  }
  return out;
}

// Looks at the first operand alone, which is the destination in most ARM instructions; the default
// case of ClassArm excludes two where it is a source.
bool WritesPc(const cs_arm& arm) {
  return arm.op_count > 0 && arm.operands[0].type == ARM_OP_REG &&
         arm.operands[0].reg == ARM_REG_PC;
}

// Capstone gives a register list as separate operands, so the pc of "pop {r4, pc}" can stand at
// any position.
bool ListsPc(const cs_arm& arm) {
  for (uint8_t i = 0; i < arm.op_count; ++i) {
    if (arm.operands[i].type == ARM_OP_REG && arm.operands[i].reg == ARM_REG_PC) return true;
  }
  return false;
}

// An instruction in a Thumb IT block (which must end a block that holds a
// branch) decodes alone as if unconditional: look back for the IT.
bool InItBlock(const uint8_t* bytes, size_t before) {
  // An IT covers at most four instructions, hence eight bytes back in halfword steps. The bound on
  // `before` keeps the reads inside the section's bytes.
  for (size_t back = 2; back <= 8 && back <= before; back += 2) {
    // Thumb halfwords are put together low byte first, whatever the host's byte order: bytes 08 BF
    // give 0xBF08.
    uint16_t half = static_cast<uint16_t>(bytes[-static_cast<ptrdiff_t>(back)] |
                                          bytes[1 - static_cast<ptrdiff_t>(back)] << 8);
    unsigned mask = half & 0xF;
    // A zero mask under 0xBF is a hint such as NOP (0xBF00), not an IT; skipping it also keeps
    // zero from __builtin_ctz, which is undefined there.
    if ((half & 0xFF00) != 0xBF00 || mask == 0) continue;
    // The mask's lowest set bit marks the block's length: 0xBF08 has mask 1000, so 4 - 3 = 1
    // instruction, while a mask ending in 1 gives 4 - 0 = 4.
    unsigned block = 4 - __builtin_ctz(mask);
    if (back / 2 <= block) return true;
  }
  return false;
}

Instruction ClassArm(const cs_insn& insn, const InstructionPlace& place) {
  Instruction out{0, Flow::kOther, static_cast<uint8_t>(insn.size), false, false};
  const cs_arm& arm = insn.detail->arm;
  bool immediate = arm.op_count > 0 && arm.operands[arm.op_count - 1].type == ARM_OP_IMM;
  auto direct_to = [&](Flow flow) {
    out.flow = flow;
    out.direct = true;
    // The target is the last operand, since cbz names a register first. Capstone's ARM immediate
    // is signed 32-bit: without the cast, 0x80001000 would widen to 0xFFFFFFFF80001000 and match
    // no address.
    out.target = static_cast<uint32_t>(arm.operands[arm.op_count - 1].imm);
  };
  switch (insn.id) {
    case ARM_INS_BL:
      direct_to(Flow::kCall);
      break;
    case ARM_INS_BLX:
      if (immediate) {
        direct_to(Flow::kCall);
      } else {
        // The target is in a register, so `direct` stays false and the callee is known only from
        // the next record.
        out.flow = Flow::kCall;
      }
      break;
    case ARM_INS_B:
    case ARM_INS_CBZ:
    case ARM_INS_CBNZ:
      direct_to(Flow::kJump);
      // cbz and cbnz test a register and carry no condition code; a conditional B is caught by the
      // check of arm.cc after the switch.
      out.conditional = insn.id != ARM_INS_B;
      break;
    case ARM_INS_BX:
    case ARM_INS_BXJ:
      out.flow = arm.operands[0].type == ARM_OP_REG && arm.operands[0].reg == ARM_REG_LR
                     ? Flow::kReturn
                     : Flow::kIndirectJump;
      break;
    case ARM_INS_TBB:
    case ARM_INS_TBH:
      out.flow = Flow::kIndirectJump;
      break;
    case ARM_INS_POP:
      if (ListsPc(arm)) out.flow = Flow::kReturn;
      break;
    case ARM_INS_LDM:
    case ARM_INS_LDMIB:
    case ARM_INS_LDMDA:
    case ARM_INS_LDMDB:
      // Operand 0 is the base register. Loading pc from the stack undoes a push of the return
      // address, so it is a return; from another base it is a jump through memory.
      if (ListsPc(arm) && arm.op_count > 0) {
        bool from_stack = arm.operands[0].type == ARM_OP_REG && arm.operands[0].reg == ARM_REG_SP;
        out.flow = from_stack ? Flow::kReturn : Flow::kIndirectJump;
      }
      break;
    case ARM_INS_LDR:
      if (WritesPc(arm)) {
        bool from_stack = arm.op_count > 1 && arm.operands[1].type == ARM_OP_MEM &&
                          arm.operands[1].mem.base == ARM_REG_SP;
        out.flow = from_stack ? Flow::kReturn : Flow::kIndirectJump;
      }
      break;
    case ARM_INS_MOV:
      if (WritesPc(arm)) {
        bool from_lr = arm.op_count > 1 && arm.operands[1].type == ARM_OP_REG &&
                       arm.operands[1].reg == ARM_REG_LR;
        out.flow = from_lr ? Flow::kReturn : Flow::kIndirectJump;
      }
      break;
    default:
      // Catches computed jumps such as "add pc, pc, r0". STR and CMP only read their first
      // operand, so pc there moves no control.
      if (WritesPc(arm) && insn.id != ARM_INS_STR && insn.id != ARM_INS_CMP) {
        out.flow = Flow::kIndirectJump;
      }
      break;
  }
  // Applies to returns and calls too: "bxeq lr" is a return that may fall through.
  if (out.flow != Flow::kOther && arm.cc != ARM_CC_AL && arm.cc != ARM_CC_INVALID) {
    out.conditional = true;
  }
  // Runs last, and only for Thumb branches still thought unconditional, so other instructions are
  // spared the look back.
  if (place.mode == IsaMode::kAlternate && out.flow != Flow::kOther && !out.conditional) {
    out.conditional = InItBlock(place.code.data() + place.offset, place.offset);
  }
  return out;
}

Instruction ClassAarch64(const cs_insn& insn, const InstructionPlace&) {
  Instruction out{0, Flow::kOther, static_cast<uint8_t>(insn.size), false, false};
  const cs_arm64& a64 = insn.detail->arm64;
  auto direct_to = [&](Flow flow, bool conditional) {
    out.flow = flow;
    out.conditional = conditional;
    // The target comes last: in "tbz x0, #3, target" the 3 is a bit number and must not be taken
    // for it.
    if (a64.op_count > 0 && a64.operands[a64.op_count - 1].type == ARM64_OP_IMM) {
      out.direct = true;
      out.target = static_cast<uint64_t>(a64.operands[a64.op_count - 1].imm);
    }
  };
  switch (insn.id) {
    case ARM64_INS_BL:
      direct_to(Flow::kCall, false);
      break;
    case ARM64_INS_BLR:
      out.flow = Flow::kCall;
      break;
    case ARM64_INS_RET:
    case ARM64_INS_ERET:
      out.flow = Flow::kReturn;
      break;
    case ARM64_INS_BR:
      out.flow = Flow::kIndirectJump;
      break;
    case ARM64_INS_B:
      // B and B.cond share one id; only the condition code tells them apart.
      direct_to(Flow::kJump, a64.cc != ARM64_CC_AL && a64.cc != ARM64_CC_INVALID);
      break;
    case ARM64_INS_CBZ:
    case ARM64_INS_CBNZ:
    case ARM64_INS_TBZ:
    case ARM64_INS_TBNZ:
      direct_to(Flow::kJump, true);
      break;
    default:
      break;
  }
  return out;
}

// clang-format off
constexpr Isa kIsas[] = {
    // machine, ELF class, Capstone arch, main mode, alternate mode,
    // alignment, mode bit, step, classifier
    {kMachineX86, ElfClass::kAny, CS_ARCH_X86, CS_MODE_32, kNoAlternate, 1, 0, 1, ClassX86},
    {kMachineX86_64, ElfClass::k64, CS_ARCH_X86, CS_MODE_64, kNoAlternate, 1, 0, 1, ClassX86},
    // x86-64 code in the 32-bit class decodes as 32-bit code.
    {kMachineX86_64, ElfClass::k32, CS_ARCH_X86, CS_MODE_32, kNoAlternate, 1, 0, 1, ClassX86},
    // Thumb as the M profile has it: Thumb-2 with the M-class system
    // instructions, which A-profile Thumb code also decodes as.
    {kMachineArm, ElfClass::kAny, CS_ARCH_ARM, CS_MODE_ARM, CS_MODE_THUMB | CS_MODE_MCLASS,
     2, 1, 2, ClassArm},
    {kMachineAarch64, ElfClass::kAny, CS_ARCH_ARM64, CS_MODE_ARM, kNoAlternate, 4, 0, 4,
     ClassAarch64},
};
// clang-format on

bool Serves(const Isa& isa, uint16_t machine, bool elf64) {
  if (isa.machine != machine) return false;
  // For a row tied to a class, both sides must agree: k64 needs elf64 true, k32 needs it false.
  return isa.elf_class == ElfClass::kAny || (isa.elf_class == ElfClass::k64) == elf64;
}

}  // namespace

const Isa* FindIsa(uint16_t machine, bool elf64) {
  // The first matching row wins, so a kAny row placed before a class-specific one of the same
  // machine would hide it.
  for (const Isa& isa : kIsas) {
    if (Serves(isa, machine, elf64)) return &isa;
  }
  return nullptr;
}

std::string KnownIsas() {
  std::vector<std::string> names;
  for (const Isa& isa : kIsas) {
    std::string name = MachineName(isa.machine);
    // Compares with the last name only, so rows of one machine must stay adjacent in kIsas; the
    // two x86-64 rows then give one name.
    if (names.empty() || names.back() != name) names.push_back(name);
  }
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    // With four names, the second and third are preceded by a comma and the last by "and".
    if (i > 0) out += i + 1 == names.size() ? " and " : ", ";
    out += names[i];
  }
  return out;
}

}  // namespace qv::cli
