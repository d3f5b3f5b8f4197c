/*
 * Keeps one table of slots per code section, indexed by an address's offset over the instruction
 * alignment, and fills each slot on first use with the decoded instruction and the node number.
 * The constructor allocates the tables and works out the stretches between functions; lookups then
 * go from address to section to slot, and fall back to the decoder or the symbolizer only when the
 * slot is still empty. Mapping marks decide which instruction set to decode in, or that the bytes
 * are data and must not be decoded. Section lookup is a binary search, so it relies on the image
 * listing its code by start address.
 */
#include "calls/program_code.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstdlib>

namespace qv::cli {

namespace {

// The stretches of `code` that no function covers.
void AddStretches(const CodeBytes& code, const std::vector<FunctionSymbol>& by_start,
                  std::vector<std::pair<uint64_t, uint64_t>>* out) {
  // `cursor` is the end of what is covered so far, which needs `by_start` sorted. For code
  // 0x1000-0x1100 with functions 0x1010-0x1040 and 0x1030-0x1060, the stretches are 0x1000-0x1010
  // and 0x1060-0x1100; the max keeps a nested function from moving it back.
  uint64_t cursor = code.start;
  for (const FunctionSymbol& f : by_start) {
    if (f.end() <= code.start || f.start >= code.end()) continue;
    if (f.start > cursor) out->push_back({cursor, f.start});
    cursor = std::max(cursor, f.end());
  }
  if (cursor < code.end()) out->push_back({cursor, code.end()});
}

// The instruction set a mapping symbol's mode names.
IsaMode IsaModeOf(CodeMode mode) {
  return mode == CodeMode::kThumb ? IsaMode::kAlternate : IsaMode::kMain;
}

}  // namespace

ProgramCode::ProgramCode(const ProgramImage& image, const Symbolizer& symbols,
                         std::unique_ptr<InstructionDecoder> decoder)
    : image_(image),
      symbols_(symbols),
      decoder_(std::move(decoder)),
      nodes_{static_cast<uint32_t>(symbols.functions().size())} {
  if (const Isa* isa = FindIsa(image.machine, image.elf64)) {
    // Turns the alignment into a shift, 4 into 2, which holds only for powers of two.
    shift_ = static_cast<unsigned>(std::countr_zero(isa->alignment));
    mode_bit_ = isa->mode_bit;
    step_ = isa->step;
  }
  for (const CodeBytes& code : image.code) {
    // Rounds up so that a partial last unit has a slot: 10 bytes at shift 2 give (10 + 3) >> 2 =
    // 3.
    size_t count = (code.bytes.size() + (size_t{1} << shift_) - 1) >> shift_;
    // calloc: the pages of code that never runs are never touched.
    auto* slots = static_cast<Slot*>(std::calloc(count, sizeof(Slot)));
    // A section that got no table is left out, and At answers kUnknown for its addresses.
    if (slots != nullptr) {
      // Carries the furthest end forward: after a section 0x1000-0x9000, one at 0x2000-0x3000 has
      // reach 0x9000, which tells SectionOf to keep walking back.
      uint64_t reach = sections_.empty() ? 0 : sections_.back().reach;
      sections_.push_back({&code, slots, count, std::max(reach, code.end())});
    }
  }
  std::vector<FunctionSymbol> by_start = symbols.functions();
  std::sort(by_start.begin(), by_start.end(),
            [](const FunctionSymbol& a, const FunctionSymbol& b) { return a.start < b.start; });
  std::vector<std::pair<uint64_t, uint64_t>> stretches;
  for (const CodeBytes& code : image.code) AddStretches(code, by_start, &stretches);
  std::sort(stretches.begin(), stretches.end());
  for (const auto& [start, end] : stretches) {
    // Overlapping sections give overlapping stretches: merged.
    if (!stretches_.empty() && start < stretches_.back().end) {
      stretches_.back().end = std::max(stretches_.back().end, end);
    } else {
      // Stretches that merely touch stay separate, each with its own node.
      stretches_.push_back({start, end});
    }
  }
  nodes_.stretches = static_cast<uint32_t>(stretches_.size());
}

ProgramCode::~ProgramCode() {
  for (Section& s : sections_) std::free(s.slots);
}

// The section that holds `address`: of those that start at or below it, the
// last that reaches past it. Sections may overlap (an overlay, or an object
// file's sections, all at 0): the walk back stops where no earlier section
// reaches `address`.
const ProgramCode::Section* ProgramCode::SectionOf(uint64_t address) const {
  auto after = std::upper_bound(sections_.begin(), sections_.end(), address,
                                [](uint64_t a, const Section& s) { return a < s.code->start; });
  // With the sections 0x1000-0x9000 and 0x2000-0x3000, address 0x5000 first tries the second,
  // which ends too early, then finds the first.
  for (auto at = after; at != sections_.begin() && std::prev(at)->reach > address;) {
    --at;
    if (address < at->code->end()) return &*at;
  }
  return nullptr;
}

ProgramCode::Slot* ProgramCode::SlotOf(uint64_t address, const Section** section) {
  const Section* s = SectionOf(address);
  if (s == nullptr) return nullptr;
  uint64_t offset = address - s->code->start;
  // An address between instruction starts has no slot: at shift 2, offset 2 & 3 is not 0.
  // `section` is set only on success.
  if ((offset & ((uint64_t{1} << shift_) - 1)) != 0) return nullptr;
  *section = s;
  return &s->slots[offset >> shift_];
}

CodeMode ProgramCode::ModeAt(uint64_t address, uint64_t* mode_end) const {
  auto after = std::upper_bound(image_.modes.begin(), image_.modes.end(), address,
                                [](uint64_t a, const ModeMark& m) { return a < m.address; });
  if (mode_end != nullptr) {
    *mode_end = after == image_.modes.end() ? ~uint64_t{0} : after->address;
  }
  // Before the first mark, or without marks, the mode is kArm, which IsaModeOf maps to the main
  // instruction set of whatever machine this is.
  return after == image_.modes.begin() ? CodeMode::kArm : std::prev(after)->mode;
}

std::span<const uint8_t> ProgramCode::DataAt(uint64_t address) const {
  uint64_t mode_end = 0;
  const Section* section = SectionOf(address);
  if (section == nullptr || ModeAt(address, &mode_end) != CodeMode::kData) return {};
  const CodeBytes* code = section->code;
  // The next mark may lie in a later section, so the section's end also bounds the span.
  uint64_t end = std::min(mode_end, code->end());
  return std::span(code->bytes)
      .subspan(static_cast<size_t>(address - code->start), static_cast<size_t>(end - address));
}

// The reference stays good as long as this object, since the slot tables never move.
const Instruction& ProgramCode::At(uint64_t address) {
  const Section* section = nullptr;
  Slot* slot = SlotOf(address, &section);
  if (slot == nullptr) return unknown_;
  if (slot->instruction.flow == Flow::kNotDecoded) {
    const CodeBytes& code = *section->code;
    CodeMode mode = ModeAt(address);
    if (mode == CodeMode::kData) {
      // Data is remembered as unknown but not counted as undecodable.
      slot->instruction = unknown_;
      return unknown_;
    }
    slot->instruction = decoder_->Decode(
        code.start, code.bytes, static_cast<size_t>(address - code.start), IsaModeOf(mode));
    // A zero length is treated as unknown too, because a walk that adds the length to its address
    // would never move on. The stored result means each address is counted once.
    if (slot->instruction.flow == Flow::kUnknown || slot->instruction.length == 0) {
      slot->instruction = unknown_;
      ++undecodable_;
    }
  }
  return slot->instruction;
}

std::string ProgramCode::Text(uint64_t address) {
  const Section* section = nullptr;
  if (SlotOf(address, &section) == nullptr) return {};
  const CodeBytes& code = *section->code;
  CodeMode mode = ModeAt(address);
  if (mode == CodeMode::kData) return {};
  return decoder_->Text(code.start, code.bytes, static_cast<size_t>(address - code.start),
                        IsaModeOf(mode));
}

uint32_t ProgramCode::NodeOf(uint64_t address) {
  const Section* section = nullptr;
  Slot* slot = SlotOf(address, &section);
  // Slots hold node + 1, so that the zero from calloc can mean not looked up, although 0 is a
  // valid function index.
  if (slot != nullptr && slot->node != 0) return slot->node - 1;
  std::optional<CodeLocation> at = symbols_.Locate(address);
  // A function wins over a stretch. An address without a slot can still belong to a function, but
  // otherwise counts as outside the program, and its answer is not kept.
  uint32_t node = at ? at->function : slot != nullptr ? StretchOf(address) : nodes_.outside();
  if (slot != nullptr) slot->node = node + 1;
  return node;
}

bool ProgramCode::IsEntry(uint64_t address) {
  uint32_t node = NodeOf(address);
  return node < nodes_.functions && symbols_.function(node).start == address;
}

uint32_t ProgramCode::StretchOf(uint64_t address) const {
  auto after = std::upper_bound(stretches_.begin(), stretches_.end(), address,
                                [](uint64_t a, const Stretch& s) { return a < s.start; });
  if (after == stretches_.begin() || address >= std::prev(after)->end) return nodes_.no_function();
  // With 10 functions, outside is node 10, the first stretch 11 and the third 13. NodeName
  // reverses this sum.
  return nodes_.no_function() + static_cast<uint32_t>(std::prev(after) - stretches_.begin());
}

std::string ProgramCode::NodeName(uint32_t node) const {
  if (node < nodes_.functions) return symbols_.function(node).name;
  if (node == nodes_.outside()) return "(outside the program)";
  size_t stretch = node - nodes_.no_function();
  // Reached when there are no stretches, as CodeNodes still counts one node for code without a
  // function.
  if (stretch >= stretches_.size()) return "(no function)";
  return fmt::format("(no function) 0x{:x}-0x{:x}", stretches_[stretch].start,
                     stretches_[stretch].end);
}

}  // namespace qv::cli
