// Instructions classed with Capstone, by the instruction's identity and its
// operands rather than by Capstone's groups, which differ between
// architectures in what they call a call or a return.
#include <capstone/capstone.h>

#include <fmt/format.h>

#include "calls/instruction.h"
#include "program/program.h"

namespace qv::cli {
namespace {

bool HasGroup(const cs_insn& insn, uint8_t group) {
  for (uint8_t i = 0; i < insn.detail->groups_count; ++i) {
    if (insn.detail->groups[i] == group) return true;
  }
  return false;
}

Instruction ClassX86(const cs_insn& insn) {
  Instruction out{0, Flow::kOther, static_cast<uint8_t>(insn.size), false, false};
  const cs_x86& x86 = insn.detail->x86;
  uint8_t prefix = x86.prefix[0];
  out.repeats = prefix == X86_PREFIX_REP || prefix == X86_PREFIX_REPNE;  // REPE is REP
  bool immediate = x86.op_count > 0 && x86.operands[0].type == X86_OP_IMM;
  if (HasGroup(insn, CS_GRP_CALL)) {
    out.flow = Flow::kCall;
  } else if (HasGroup(insn, CS_GRP_RET) || HasGroup(insn, CS_GRP_IRET)) {
    out.flow = Flow::kReturn;
  } else if (HasGroup(insn, CS_GRP_JUMP)) {
    bool plain = insn.id == X86_INS_JMP || insn.id == X86_INS_LJMP;
    out.flow = immediate ? Flow::kJump : Flow::kIndirectJump;
    out.conditional = !plain;
  } else {
    return out;
  }
  if (immediate && out.flow != Flow::kReturn && insn.id != X86_INS_LCALL &&
      insn.id != X86_INS_LJMP) {
    out.direct = true;
    out.target = static_cast<uint64_t>(x86.operands[0].imm);
  }
  return out;
}

bool WritesPc(const cs_arm& arm) {
  return arm.op_count > 0 && arm.operands[0].type == ARM_OP_REG &&
         arm.operands[0].reg == ARM_REG_PC;
}

bool ListsPc(const cs_arm& arm) {
  for (uint8_t i = 0; i < arm.op_count; ++i) {
    if (arm.operands[i].type == ARM_OP_REG && arm.operands[i].reg == ARM_REG_PC) return true;
  }
  return false;
}

// An instruction in a Thumb IT block (which must end a block that holds a
// branch) decodes alone as if unconditional: look back for the IT.
bool InItBlock(const uint8_t* bytes, size_t before) {
  for (size_t back = 2; back <= 8 && back <= before; back += 2) {
    uint16_t half = static_cast<uint16_t>(bytes[-static_cast<ptrdiff_t>(back)] |
                                          bytes[1 - static_cast<ptrdiff_t>(back)] << 8);
    unsigned mask = half & 0xF;
    if ((half & 0xFF00) != 0xBF00 || mask == 0) continue;
    unsigned block = 4 - __builtin_ctz(mask);
    if (back / 2 <= block) return true;
  }
  return false;
}

Instruction ClassArm(const cs_insn& insn) {
  Instruction out{0, Flow::kOther, static_cast<uint8_t>(insn.size), false, false};
  const cs_arm& arm = insn.detail->arm;
  bool immediate = arm.op_count > 0 && arm.operands[arm.op_count - 1].type == ARM_OP_IMM;
  auto direct_to = [&](Flow flow) {
    out.flow = flow;
    out.direct = true;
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
        out.flow = Flow::kCall;
      }
      break;
    case ARM_INS_B:
    case ARM_INS_CBZ:
    case ARM_INS_CBNZ:
      direct_to(Flow::kJump);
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
      if (WritesPc(arm) && insn.id != ARM_INS_STR && insn.id != ARM_INS_CMP) {
        out.flow = Flow::kIndirectJump;
      }
      break;
  }
  if (out.flow != Flow::kOther && arm.cc != ARM_CC_AL && arm.cc != ARM_CC_INVALID) {
    out.conditional = true;
  }
  return out;
}

Instruction ClassAarch64(const cs_insn& insn) {
  Instruction out{0, Flow::kOther, static_cast<uint8_t>(insn.size), false, false};
  const cs_arm64& a64 = insn.detail->arm64;
  auto direct_to = [&](Flow flow, bool conditional) {
    out.flow = flow;
    out.conditional = conditional;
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

class CapstoneDecoder final : public InstructionDecoder {
 public:
  CapstoneDecoder(uint16_t machine, csh handle, csh thumb)
      : machine_(machine), handle_(handle), thumb_(thumb) {
    insn_ = cs_malloc(handle_);
    if (thumb_ != 0) thumb_insn_ = cs_malloc(thumb_);
  }
  ~CapstoneDecoder() override {
    if (insn_ != nullptr) cs_free(insn_, 1);
    if (thumb_insn_ != nullptr) cs_free(thumb_insn_, 1);
    cs_close(&handle_);
    if (thumb_ != 0) cs_close(&thumb_);
  }

  Instruction Decode(uint64_t start, std::span<const uint8_t> code, size_t offset,
                     bool thumb) override {
    const cs_insn* insn = Disassemble(start, code, offset, thumb);
    if (insn == nullptr) return {0, Flow::kUnknown, 0, false, false};
    return Classed(*insn, code, offset, thumb && thumb_ != 0);
  }

  std::string Text(uint64_t start, std::span<const uint8_t> code, size_t offset,
                   bool thumb) override {
    const cs_insn* insn = Disassemble(start, code, offset, thumb);
    if (insn == nullptr) return {};
    return insn->op_str[0] == '\0' ? std::string(insn->mnemonic)
                                   : fmt::format("{} {}", insn->mnemonic, insn->op_str);
  }

 private:
  // The instruction at `offset` of `code`; null where none decodes.
  const cs_insn* Disassemble(uint64_t start, std::span<const uint8_t> code, size_t offset,
                             bool thumb) {
    bool use_thumb = thumb && thumb_ != 0;
    cs_insn* insn = use_thumb ? thumb_insn_ : insn_;
    if (insn == nullptr || offset >= code.size()) return nullptr;
    const uint8_t* bytes = code.data() + offset;
    size_t left = code.size() - offset;
    uint64_t at = start + offset;
    return cs_disasm_iter(use_thumb ? thumb_ : handle_, &bytes, &left, &at, insn) ? insn : nullptr;
  }

  Instruction Classed(const cs_insn& insn, std::span<const uint8_t> code, size_t offset,
                      bool use_thumb) const {
    switch (machine_) {
      case kMachineArm: {
        Instruction out = ClassArm(insn);
        if (use_thumb && out.flow != Flow::kOther && !out.conditional) {
          out.conditional = InItBlock(code.data() + offset, offset);
        }
        return out;
      }
      case kMachineAarch64:
        return ClassAarch64(insn);
      default:
        return ClassX86(insn);
    }
  }

  uint16_t machine_;
  csh handle_;
  csh thumb_;
  cs_insn* insn_ = nullptr;
  cs_insn* thumb_insn_ = nullptr;
};

bool Open(cs_arch arch, int mode, csh* handle) {
  if (cs_open(arch, static_cast<cs_mode>(mode), handle) != CS_ERR_OK) return false;
  cs_option(*handle, CS_OPT_DETAIL, CS_OPT_ON);
  return true;
}

}  // namespace

bool InstructionsAvailable() {
  return true;
}

std::unique_ptr<InstructionDecoder> MakeInstructionDecoder(uint16_t machine, bool elf64,
                                                           std::string* error) {
  csh handle = 0, thumb = 0;
  bool opened = false;
  switch (machine) {
    case kMachineX86:
    case kMachineX86_64:
      opened =
          Open(CS_ARCH_X86, elf64 && machine == kMachineX86_64 ? CS_MODE_64 : CS_MODE_32, &handle);
      break;
    case kMachineArm:
      opened = Open(CS_ARCH_ARM, CS_MODE_ARM, &handle) &&
               Open(CS_ARCH_ARM, CS_MODE_THUMB | CS_MODE_MCLASS, &thumb);
      break;
    case kMachineAarch64:
      opened = Open(CS_ARCH_ARM64, CS_MODE_ARM, &handle);
      break;
    default:
      *error = fmt::format(
          "the program's instructions are {} code, which this build cannot decode (it decodes "
          "x86, x86-64, ARM and AArch64)",
          MachineName(machine));
      return nullptr;
  }
  if (!opened) {
    *error = fmt::format("the instruction decoder cannot open for {} code", MachineName(machine));
    return nullptr;
  }
  return std::make_unique<CapstoneDecoder>(machine, handle, thumb);
}

}  // namespace qv::cli
