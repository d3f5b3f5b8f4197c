// The instruction decoder through Capstone, opened as the machine's row of
// kIsas says and classing through the row's classifier.
#include <capstone/capstone.h>

#include <fmt/format.h>

#include "calls/instruction.h"
#include "calls/isa.h"
#include "elf/machine_name.h"

namespace qv::cli {
namespace {

// Owns one Capstone handle, or two where the machine has an alternate instruction set, with one
// instruction buffer for each. Decode and Text both go through Disassemble, which overwrites the
// buffer of the chosen mode, so its result must be used before the next call in that mode.
class CapstoneDecoder final : public InstructionDecoder {
 public:
  CapstoneDecoder(const Isa& isa, csh handle, csh alternate)
      : isa_(isa), handle_(handle), alternate_(alternate) {
    // cs_malloc reserves room for instruction details only if the handle already has them turned
    // on, which is why Open sets that option before the decoder is built.
    insn_ = cs_malloc(handle_);
    if (alternate_ != 0) alternate_insn_ = cs_malloc(alternate_);
  }
  ~CapstoneDecoder() override {
    if (insn_ != nullptr) cs_free(insn_, 1);
    if (alternate_insn_ != nullptr) cs_free(alternate_insn_, 1);
    cs_close(&handle_);
    if (alternate_ != 0) cs_close(&alternate_);
  }

  Instruction Decode(uint64_t start, std::span<const uint8_t> code, size_t offset,
                     IsaMode mode) override {
    const cs_insn* insn = Disassemble(start, code, offset, mode);
    // Bytes that do not decode are no error here: the flow kUnknown tells the caller, and CallWalk
    // handles it apart from the other flows.
    if (insn == nullptr) return {0, Flow::kUnknown, 0, false, false};
    return isa_.classify(*insn, {code, offset, Effective(mode)});
  }

  std::string Text(uint64_t start, std::span<const uint8_t> code, size_t offset,
                   IsaMode mode) override {
    const cs_insn* insn = Disassemble(start, code, offset, mode);
    if (insn == nullptr) return {};
    // An instruction without operands, such as x86's ret, is its mnemonic alone, with no trailing
    // space.
    return insn->op_str[0] == '\0' ? std::string(insn->mnemonic)
                                   : fmt::format("{} {}", insn->mnemonic, insn->op_str);
  }

 private:
  // A machine without an alternate instruction set decodes all its code in
  // its main one.
  IsaMode Effective(IsaMode mode) const { return alternate_ != 0 ? mode : IsaMode::kMain; }

  // The instruction at `offset` of `code`; null where none decodes.
  const cs_insn* Disassemble(uint64_t start, std::span<const uint8_t> code, size_t offset,
                             IsaMode mode) {
    bool alternate = Effective(mode) == IsaMode::kAlternate;
    cs_insn* insn = alternate ? alternate_insn_ : insn_;
    // The offset is tested before the subtraction below, which is unsigned: offset 20 in 16 bytes
    // of code would wrap to a huge length.
    if (insn == nullptr || offset >= code.size()) return nullptr;
    const uint8_t* bytes = code.data() + offset;
    size_t left = code.size() - offset;
    uint64_t at = start + offset;
    // cs_disasm_iter advances the pointer, the size and the address it is given, so it gets local
    // copies. With start 0x1000 and offset 0x20 it decodes at 0x1020, the address relative branch
    // targets are computed from.
    return cs_disasm_iter(alternate ? alternate_ : handle_, &bytes, &left, &at, insn) ? insn
                                                                                      : nullptr;
  }

  const Isa& isa_;
  csh handle_;
  csh alternate_;
  cs_insn* insn_ = nullptr;
  cs_insn* alternate_insn_ = nullptr;
};

bool Open(int arch, int mode, csh* handle) {
  if (cs_open(static_cast<cs_arch>(arch), static_cast<cs_mode>(mode), handle) != CS_ERR_OK) {
    return false;
  }
  cs_option(*handle, CS_OPT_DETAIL, CS_OPT_ON);
  return true;
}

}  // namespace

bool InstructionsAvailable() {
  return true;
}

std::unique_ptr<InstructionDecoder> MakeInstructionDecoder(uint16_t machine, bool elf64,
                                                           std::string* error) {
  const Isa* isa = FindIsa(machine, elf64);
  if (isa == nullptr) {
    *error = fmt::format(
        "the program's instructions are {} code, which this build cannot decode (it decodes {})",
        MachineName(machine), KnownIsas());
    return nullptr;
  }
  csh handle = 0, alternate = 0;
  // The alternate handle is opened only after the main one, and only where the row names such a
  // mode; otherwise it stays 0, which makes Effective choose the main mode.
  bool opened = Open(isa->capstone_arch, isa->capstone_mode, &handle) &&
                (isa->capstone_alternate_mode == kNoAlternate ||
                 Open(isa->capstone_arch, isa->capstone_alternate_mode, &alternate));
  if (!opened) {
    // When only the alternate fails to open, the main handle has no owner yet and must be closed
    // here.
    if (handle != 0) cs_close(&handle);
    *error = fmt::format("the instruction decoder cannot open for {} code", MachineName(machine));
    return nullptr;
  }
  // The decoder takes over closing both handles but only refers to the row, which must outlive it.
  return std::make_unique<CapstoneDecoder>(*isa, handle, alternate);
}

}  // namespace qv::cli
