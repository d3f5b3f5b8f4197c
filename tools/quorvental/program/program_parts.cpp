/*
 * Turns ELF symbols into a ProgramImage's functions and ARM mode marks, and shifts or sorts what
 * the image holds. TakeSymbols appends to the functions but replaces the modes, leaving them
 * ordered by address. MoveProgram adds one bias to whatever is in the image at that moment, so it
 * belongs after the functions, code, modes and inlines are filled in, and a second call would
 * shift them again.
 */
#include "program/program_parts.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "util/report.h"

namespace qv::cli {
namespace {

constexpr uint8_t kBindGlobal = 1;
constexpr uint8_t kBindWeak = 2;
constexpr uint8_t kTypeNone = 0;
constexpr uint8_t kTypeFunction = 2;
constexpr uint8_t kTypeIndirectFunction = 10;  // STT_GNU_IFUNC

// The rank decides between aliases of one range in SymbolTable::Build: a global beats a weak, and
// other bindings get 0.
int Rank(uint8_t binding) {
  return binding == kBindGlobal ? 2 : binding == kBindWeak ? 1 : 0;
}

// "$t", "$t.1": the mode an ARM mapping symbol names, if it is one.
std::optional<CodeMode> MappingMode(std::string_view name) {
  // A suffix must begin with a dot, so "$t.1" passes and "$tx" is refused.
  if (name.size() < 2 || name[0] != '$' || (name.size() > 2 && name[2] != '.')) {
    return std::nullopt;
  }
  switch (name[1]) {
    case 'a':
      return CodeMode::kArm;
    case 't':
      return CodeMode::kThumb;
    case 'd':
      return CodeMode::kData;
    default:
      return std::nullopt;
  }
}

}  // namespace

void TakeSymbols(const std::vector<ElfSymbol>& symbols, bool arm, ProgramImage* image) {
  std::vector<ModeMark> mapping, function_modes;
  for (const ElfSymbol& sym : symbols) {
    if (sym.name.empty() || sym.section == 0) continue;  // nameless or undefined
    uint8_t type = sym.type();
    if (arm && type == kTypeNone) {
      if (std::optional<CodeMode> mode = MappingMode(sym.name)) {
        mapping.push_back({sym.value, *mode});
      }
      // On ARM a typeless symbol never becomes a function, even when it names no mode.
      continue;
    }
    if ((type != kTypeFunction && type != kTypeIndirectFunction) || sym.size == 0) continue;
    // Bit 0 of an ARM function's address marks Thumb code; the code itself
    // starts at the even address, which is what a trace shows.
    uint64_t start = arm ? sym.value & ~uint64_t{1} : sym.value;
    if (arm) {
      // A value of 0x8001 gives start 0x8000 and Thumb.
      function_modes.push_back({start, sym.value & 1 ? CodeMode::kThumb : CodeMode::kArm});
    }
    image->functions.push_back({std::string(sym.name), start, sym.size, Rank(sym.binding())});
  }
  // Mapping symbols, if there are any, replace the function marks entirely, since they alone can
  // also mark data.
  image->modes = mapping.empty() ? std::move(function_modes) : std::move(mapping);
  std::sort(image->modes.begin(), image->modes.end(),
            [](const ModeMark& a, const ModeMark& b) { return a.address < b.address; });
}

std::string NoFunctionsMessage(const std::string& path) {
  return fmt::format("{}: holds no function symbols with sizes (is it stripped?)", path);
}

void WarnUnmoved(const std::string& path, uint16_t elf_type) {
  if (elf_type != kElfTypeShared && elf_type != kElfTypeRelocatable) return;
  Warn(
      "{}: is {}; its symbols are at the addresses before loading, which a trace may not show "
      "(--load-base says where it was loaded)",
      path, elf_type == kElfTypeShared ? "position-independent" : "an object file");
}

void MoveProgram(uint64_t bias, ProgramImage* image) {
  image->bias = bias;
  for (FunctionSymbol& f : image->functions) f.start += bias;
  for (CodeBytes& c : image->code) c.start += bias;
  for (ModeMark& m : image->modes) m.address += bias;
  for (FunctionSymbol& f : image->inlines) f.start += bias;
}

void SortCode(ProgramImage* image) {
  std::sort(image->code.begin(), image->code.end(),
            [](const CodeBytes& a, const CodeBytes& b) { return a.start < b.start; });
}

}  // namespace qv::cli
