// The command's own reader of DWARF's debugging entries (.debug_info, versions
// 2 to 5, 32- and 64-bit DWARF), in every build: unit headers, abbreviations and every form, which
// the line reader reads its units' line programs through, and the inline scopes (each inlined
// subroutine's ranges under the name its abstract origin gives it), as libdw
// gives them. Every read is bounds-checked against its section.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_LINES_DWARF_INFO_READER_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_LINES_DWARF_INFO_READER_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dwarf_abbreviations.h"
#include "dwarf_sections.h"
#include "elf/elf_image.h"

namespace qv::cli {

// DWARF's form numbers that readers of attributes act on.
enum DwarfForm : uint64_t {
  kFormAddr = 0x01,
  kFormBlock2 = 0x03,
  kFormBlock4 = 0x04,
  kFormData2 = 0x05,
  kFormData4 = 0x06,
  kFormData8 = 0x07,
  kFormString = 0x08,
  kFormBlock = 0x09,
  kFormBlock1 = 0x0a,
  kFormData1 = 0x0b,
  kFormFlag = 0x0c,
  kFormSdata = 0x0d,
  kFormStrp = 0x0e,
  kFormUdata = 0x0f,
  kFormRefAddr = 0x10,
  kFormRef1 = 0x11,
  kFormRef2 = 0x12,
  kFormRef4 = 0x13,
  kFormRef8 = 0x14,
  kFormRefUdata = 0x15,
  kFormIndirect = 0x16,
  kFormSecOffset = 0x17,
  kFormExprloc = 0x18,
  kFormFlagPresent = 0x19,
  kFormStrx = 0x1a,
  kFormAddrx = 0x1b,
  kFormRefSup4 = 0x1c,
  kFormStrpSup = 0x1d,
  kFormData16 = 0x1e,
  kFormLineStrp = 0x1f,
  kFormRefSig8 = 0x20,
  kFormImplicitConst = 0x21,
  kFormLoclistx = 0x22,
  kFormRnglistx = 0x23,
  kFormRefSup8 = 0x24,
  kFormStrx1 = 0x25,
  kFormStrx2 = 0x26,
  kFormStrx3 = 0x27,
  kFormStrx4 = 0x28,
  kFormAddrx1 = 0x29,
  kFormAddrx2 = 0x2a,
  kFormAddrx3 = 0x2b,
  kFormAddrx4 = 0x2c,
  kFormGnuAddrIndex = 0x1f01,
  kFormGnuStrIndex = 0x1f02,
  kFormGnuRefAlt = 0x1f20,
  kFormGnuStrpAlt = 0x1f21,
};

// Reads one value of `*form` (DW_FORM_indirect: of the form it names, which
// `*form` becomes); false when it cannot (an unknown form, or the bytes end).
bool ReadForm(ByteReader& in, uint64_t* form, const FormSizes& sizes, FormValue* value);

// A unit's or line program's length (32- or 64-bit DWARF); sets `offset_size`.
uint64_t ReadInitialLength(ByteReader& in, size_t* offset_size);

// The sections the readers of .debug_info read, taken from `dwarf` (which
// must outlive them; none: an empty span).
struct InfoSections {
  explicit InfoSections(const DwarfSections& dwarf);
  ByteReader info, abbrev, line, str, line_str, str_offsets, addr, ranges, rnglists;
  // DW_FORM_string's text, or the string at a strp or line_strp offset;
  // nullopt for any other form or an offset past its section.
  std::optional<std::string_view> Text(uint64_t form, const FormValue& value) const;
};

// A unit's header in .debug_info.
struct DwarfUnit {
  size_t offset = 0;     // of its header
  size_t end = 0;        // of its last byte, plus one
  size_t first_die = 0;  // the offset of its unit entry
  FormSizes sizes;
  uint8_t type = 1;  // DW_UT_compile for every unit before version 5
  uint64_t abbrev_offset = 0;
  bool readable = false;  // a version from 2 to 5, with its header whole
};

// DWARF 5's unit types (every unit before version 5 is a compile unit).
constexpr uint8_t kUnitCompile = 1;
constexpr uint8_t kUnitType = 2;
constexpr uint8_t kUnitPartial = 3;
constexpr uint8_t kUnitSkeleton = 4;
constexpr uint8_t kUnitSplitCompile = 5;
constexpr uint8_t kUnitSplitType = 6;

// The header of the unit at `offset` of `info`; false when it has no length,
// so that no unit after it can be found.
bool ReadUnitHeader(const ByteReader& info, size_t offset, DwarfUnit* unit);

// The bytes of `unit` in `info` from its offset `from` (which lies in it) on.
ByteReader UnitBytes(const ByteReader& info, const DwarfUnit& unit, size_t from);

// A range of code inlined from a function.
struct InlineScope {
  std::string name;
  uint64_t start = 0;
  uint64_t end = 0;
};

// Every inlined subroutine's ranges of every unit, in the order of the
// entries, then of the ranges; false with `error` set when .debug_info, its
// abbreviations or a range list is malformed, or when DwarfSections::Load
// refuses a section (the line reader's refusal). An entry whose name cannot
// be found is left out, as libdw leaves it.
bool ReadInlineScopes(const ElfImage& elf, std::vector<InlineScope>* scopes, std::string* error);

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_LINES_DWARF_INFO_READER_H_
