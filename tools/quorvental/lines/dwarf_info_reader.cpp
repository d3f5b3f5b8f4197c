/*
 * Turns the inlined-subroutine entries of .debug_info into named address ranges, and holds the
 * form, string and unit-header decoding this rests on. ScopeReader works in two passes: the first
 * collects the units with their abbreviation tables and the bases that indexed strings, addresses
 * and range lists need, the second walks the entries unit by unit. For an inlined entry it
 * resolves the name first, across units if need be, then the ranges, from a pair of addresses or
 * from a range list in the format of the unit's DWARF version. A malformed entry or list ends the
 * read with a message that names a section.
 */
#include "dwarf_info_reader.h"

#include <algorithm>

#include "line_table.h"

namespace qv::cli {
namespace {

constexpr uint64_t kAttrName = 0x03;
constexpr uint64_t kAttrLowPc = 0x11;
constexpr uint64_t kAttrHighPc = 0x12;
constexpr uint64_t kAttrAbstractOrigin = 0x31;
constexpr uint64_t kAttrDeclarationRef = 0x47;  // a definition's link to its declaration
constexpr uint64_t kAttrEntryPc = 0x52;
constexpr uint64_t kAttrRanges = 0x55;
constexpr uint64_t kAttrStrOffsetsBase = 0x72;
constexpr uint64_t kAttrAddrBase = 0x73;
constexpr uint64_t kAttrRnglistsBase = 0x74;
constexpr uint64_t kAttrGnuAddrBase = 0x2133;
constexpr uint64_t kTagInlinedSubroutine = 0x1d;

// libdw's limits: scopes it looks for no deeper than this below the unit
// entry, and names it follows through no more abstract origins than this.
constexpr int kDeepestScope = 65;
constexpr int kLongestOriginChain = 16;

// The range test relies on the codes of addrx1 to addrx4 being consecutive, as DWARF 5 assigns
// them.
bool IsAddressIndex(uint64_t form) {
  return form == kFormAddrx || (form >= kFormAddrx1 && form <= kFormAddrx4) ||
         form == kFormGnuAddrIndex;
}

bool IsStringIndex(uint64_t form) {
  return form == kFormStrx || (form >= kFormStrx1 && form <= kFormStrx4) ||
         form == kFormGnuStrIndex;
}

// A constant as libdw's dwarf_formudata takes it.
std::optional<uint64_t> Constant(const DwarfAttribute& attribute) {
  // Offsets, references and addresses are not constants here, so LowToHigh does not take such a
  // high_pc for a size.
  switch (attribute.form) {
    case kFormData1:
    case kFormData2:
    case kFormData4:
    case kFormData8:
    case kFormUdata:
    case kFormSdata:
    case kFormImplicitConst:
      return attribute.value.number;
    default:
      return std::nullopt;
  }
}

// The entry `index` of a table of `width`-byte values at `base` of `section`.
std::optional<uint64_t> TableEntry(ByteReader section, uint64_t base, uint64_t index,
                                   size_t width) {
  // Dividing, rather than multiplying the index, keeps a huge index from wrapping around. The test
  // lets one index too many through: with 20 bytes, base 8 and width 4 the quotient is 3, and
  // index 3 is left to the seek or the read at offset 20 to refuse.
  if (base > section.size() || index > (section.size() - base) / width) return std::nullopt;
  if (!section.Seek(base + index * width)) return std::nullopt;
  uint64_t value = section.Unsigned(width);
  if (!section.ok()) return std::nullopt;
  return value;
}

// Where the offsets of a DWARF 5 table (.debug_str_offsets, .debug_rnglists)
// begin when a unit does not say: after the header of the section's first
// table, as libdw takes it; 0 without one.
uint64_t FirstTableBase(ByteReader section, size_t header_after_version) {
  // The reader is a copy, so moving it leaves the caller's section where it was. The length counts
  // from after the length field, hence the 2 bytes of version added back to what is left. For
  // .debug_rnglists with 4-byte offsets the result is 4 + 2 + 6 = 12; with 8-byte offsets the
  // length field takes 12 bytes and the result is 20.
  size_t offset_size = 4;
  uint64_t length = ReadInitialLength(section, &offset_size);
  uint16_t version = section.U16();
  if (!section.ok() || version != 5 || length < 2 + header_after_version ||
      length > section.left() + 2) {
    return 0;
  }
  return section.offset() + header_after_version;
}

// A unit and what its unit entry says that the entries in it are read with.
struct Unit {
  DwarfUnit header;
  AbbreviationTable abbrevs;
  uint64_t str_offsets_base = 0;
  uint64_t addr_base = 0;
  uint64_t rnglists_base = 0;
  uint64_t base_address = ~uint64_t{0};  // of its range lists; none: all ones, as libdw
};

// The reader of inline scopes: every unit of .debug_info read once, then
// walked entry by entry.
class ScopeReader {
 public:
  ScopeReader(const ElfImage& elf, const DwarfSections& dwarf)
      : elf_(elf), sections_(dwarf), abbrevs_(sections_.abbrev) {}
  // Scopes found before a failure stay in `scopes`; a caller that gets false has a partial list.
  bool Read(std::vector<InlineScope>* scopes, std::string* error);

 private:
  bool ReadUnits();
  bool WalkUnit(const Unit& unit, std::vector<InlineScope>* scopes);
  bool AddScope(const Unit& unit, const DwarfEntry& entry, std::vector<InlineScope>* scopes);
  std::optional<std::string_view> NameOf(const Unit* unit, DwarfEntry entry) const;
  std::optional<std::string_view> Text(const Unit& unit, const DwarfAttribute& attribute) const;
  std::optional<uint64_t> Address(const Unit& unit, const DwarfAttribute& attribute) const;
  std::optional<std::pair<uint64_t, uint64_t>> LowToHigh(const Unit& unit,
                                                         const DwarfEntry& entry) const;
  bool ReadRanges(const Unit& unit, const DwarfEntry& entry,
                  std::vector<std::pair<uint64_t, uint64_t>>* ranges);
  bool ReadRangeList(const Unit& unit, uint64_t offset,
                     std::vector<std::pair<uint64_t, uint64_t>>* ranges) const;
  bool ReadRngList(const Unit& unit, uint64_t offset,
                   std::vector<std::pair<uint64_t, uint64_t>>* ranges) const;
  const Unit* UnitAt(uint64_t offset) const;
  // Returns false so that a caller can record the section and fail in one expression, as in
  // `ReadRngList(...) || Fail(...)`.
  bool Fail(const char* section) {
    failed_section_ = section;
    return false;
  }

  const ElfImage& elf_;
  // Must stay declared before abbrevs_, whose initializer reads sections_.abbrev: members are
  // initialized in the order of declaration.
  InfoSections sections_;
  // In the order of the section, which the binary search of UnitAt needs. The vector is complete
  // before the walk starts, so the references and pointers to units held during the walk stay
  // valid.
  std::vector<Unit> units_;
  AbbreviationTables abbrevs_;
  // The default covers the failures that return false without calling Fail, such as an unreadable
  // entry in WalkUnit.
  const char* failed_section_ = ".debug_info";
};

bool ScopeReader::Read(std::vector<InlineScope>* scopes, std::string* error) {
  // The units are all read before the first walk, because a name may refer to an entry of a later
  // unit, whose abbreviations and bases must be known by then.
  bool read = ReadUnits();
  for (size_t i = 0; read && i < units_.size(); ++i) read = WalkUnit(units_[i], scopes);
  if (!read) *error = MalformedScopesMessage(elf_.path(), failed_section_);
  return read;
}

// Every unit's header, abbreviations and unit entry.
bool ScopeReader::ReadUnits() {
  const ByteReader& info = sections_.info;
  for (size_t offset = 0; offset < info.size();) {
    DwarfUnit header;
    if (!ReadUnitHeader(info, offset, &header) || !header.readable ||
        (header.sizes.address_size != 4 && header.sizes.address_size != 8) ||
        header.type < kUnitCompile || header.type > kUnitSplitType) {
      return Fail(".debug_info");
    }
    // The end lies past the unit's start, since the length field alone takes 4 bytes, so the loop
    // advances even over the shortest unit accepted.
    offset = header.end;
    // A malformed abbreviation is a fault of .debug_info to libdw, and so here.
    std::optional<AbbreviationTable> abbrevs = abbrevs_.At(header.abbrev_offset);
    if (!abbrevs) return Fail(".debug_info");
    Unit unit{header, *abbrevs};
    ByteReader in = UnitBytes(info, header, header.first_die);
    DwarfEntry entry;
    if (!unit.abbrevs.ReadEntry(in, header.sizes, &entry)) return Fail(".debug_info");
    // The raw number is taken whatever the attribute's form; `otherwise` stands in only when the
    // attribute is absent, not when it is 0.
    auto number = [&](uint64_t name, uint64_t otherwise) {
      const DwarfAttribute* attribute = entry.Find(name);
      return attribute != nullptr ? attribute->value.number : otherwise;
    };
    bool v5 = header.sizes.version >= 5;
    unit.str_offsets_base =
        number(kAttrStrOffsetsBase, v5 ? FirstTableBase(sections_.str_offsets, 2) : 0);
    // The standard attribute wins over the GNU one, and without either the base is 0, the start of
    // .debug_addr.
    unit.addr_base = number(kAttrAddrBase, number(kAttrGnuAddrBase, 0));
    unit.rnglists_base = number(kAttrRnglistsBase, 0);
    // libdw looks past the first table's header also when the base given is 0.
    if (v5 && unit.rnglists_base == 0) unit.rnglists_base = FirstTableBase(sections_.rnglists, 6);
    // This has to come after addr_base is set, since a low_pc may be an index into .debug_addr.
    // The entry pc serves when low_pc is absent and also when its address cannot be resolved.
    for (uint64_t name : {kAttrLowPc, kAttrEntryPc}) {
      const DwarfAttribute* attribute = entry.Find(name);
      std::optional<uint64_t> address = attribute ? Address(unit, *attribute) : std::nullopt;
      if (address) {
        unit.base_address = *address;
        break;
      }
    }
    units_.push_back(unit);
  }
  return true;
}

// The unit entry's children and theirs, in order.
bool ScopeReader::WalkUnit(const Unit& unit, std::vector<InlineScope>* scopes) {
  const DwarfUnit& header = unit.header;
  // The unit entry is read a second time only to move past it and learn whether it has children.
  ByteReader entries = UnitBytes(sections_.info, header, header.first_die);
  DwarfEntry entry;
  if (!unit.abbrevs.ReadEntry(entries, header.sizes, &entry)) return false;
  // Depth 1 is the level of the unit entry's children. A unit with one function that holds one
  // childless inlined call goes 1, 2 after the function, 1 at the first null entry and 0 at the
  // second, which ends the walk. Running out of bytes ends it too, so missing null entries at the
  // end of a unit are no error.
  for (int depth = entry.children ? 1 : 0; depth > 0 && entries.left() > 0;) {
    if (!unit.abbrevs.ReadEntry(entries, header.sizes, &entry)) return false;
    if (entry.code == 0) {
      --depth;
      continue;
    }
    // Entries below the limit are still read and counted, because an entry's position is known
    // only by reading those before it; they just add no scope.
    if (depth <= kDeepestScope && entry.tag == kTagInlinedSubroutine &&
        !AddScope(unit, entry, scopes)) {
      return false;
    }
    if (entry.children) ++depth;
  }
  return true;
}

bool ScopeReader::AddScope(const Unit& unit, const DwarfEntry& entry,
                           std::vector<InlineScope>* scopes) {
  std::optional<std::string_view> name = NameOf(&unit, entry);
  // A scope without a name is passed over before its ranges are read, so a broken range list of
  // such a scope does not fail the whole read.
  if (!name) return true;
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  if (!ReadRanges(unit, entry, &ranges)) return false;
  for (const auto& [start, end] : ranges) {
    // Each range becomes a scope of its own under the same name. Empty and inverted ranges are
    // dropped here, including a low_pc plus size that wrapped past the top of the address space.
    if (end > start) scopes->push_back({std::string(*name), start, end});
  }
  return true;
}

// The entry's name, or that of the entry its abstract origin (or
// the declaration a definition links to) refers to, and so on.
std::optional<std::string_view> ScopeReader::NameOf(const Unit* unit, DwarfEntry entry) const {
  // `entry` is a copy and `unit` a local pointer because both are overwritten at each link. The
  // count also ends a chain that loops: after 16 links an entry that has no name but a further
  // origin gives none.
  for (int follows = 0;; ++follows) {
    // The first name attribute decides: if its text cannot be read, the origin is not tried.
    if (const DwarfAttribute* name = entry.Find(kAttrName)) return Text(*unit, *name);
    const DwarfAttribute* origin = entry.Find(kAttrAbstractOrigin);
    if (origin == nullptr) origin = entry.Find(kAttrDeclarationRef);
    if (origin == nullptr || follows == kLongestOriginChain) return std::nullopt;
    uint64_t target = origin->value.number;
    switch (origin->form) {
      case kFormRef1:
      case kFormRef2:
      case kFormRef4:
      case kFormRef8:
      case kFormRefUdata:
        // These references count from the start of the unit's header. In a unit from 0x100 to
        // 0x180, 0x2a means 0x12a, and 0x80 is refused because it is already the unit's end.
        // Comparing before adding also keeps the sum from wrapping.
        if (target >= unit->header.end - unit->header.offset) return std::nullopt;
        target += unit->header.offset;
        break;
      case kFormRefAddr:
        // This form is already an offset in the section and may lead to another unit. From here on
        // that unit's abbreviations and string base apply, so `unit` has to change along with the
        // target.
        unit = UnitAt(target);
        if (unit == nullptr) return std::nullopt;
        break;
      default:  // in a type unit or another file: not followed
        return std::nullopt;
    }
    ByteReader bytes = UnitBytes(sections_.info, unit->header, target);
    if (!unit->abbrevs.ReadEntry(bytes, unit->header.sizes, &entry)) return std::nullopt;
  }
}

const Unit* ScopeReader::UnitAt(uint64_t offset) const {
  // Finds the first unit whose end is beyond the offset. Ends are exclusive, so an offset equal to
  // one unit's end belongs to the next, and one at or past the last end has no unit.
  auto after = std::upper_bound(units_.begin(), units_.end(), offset,
                                [](uint64_t o, const Unit& u) { return o < u.header.end; });
  return after != units_.end() && offset >= after->header.offset ? &*after : nullptr;
}

std::optional<std::string_view> ScopeReader::Text(const Unit& unit,
                                                  const DwarfAttribute& attribute) const {
  if (!IsStringIndex(attribute.form)) return sections_.Text(attribute.form, attribute.value);
  size_t width = unit.header.sizes.offset_size;
  // An indexed string takes two steps: the table entry, as wide as the unit's offsets, is itself
  // an offset into .debug_str, so it is looked up as if the form had been strp.
  std::optional<uint64_t> offset =
      TableEntry(sections_.str_offsets, unit.str_offsets_base, attribute.value.number, width);
  if (!offset) return std::nullopt;
  return sections_.Text(kFormStrp, {*offset, std::nullopt});
}

std::optional<uint64_t> ScopeReader::Address(const Unit& unit,
                                             const DwarfAttribute& attribute) const {
  if (attribute.form == kFormAddr) return attribute.value.number;
  if (!IsAddressIndex(attribute.form)) return std::nullopt;
  return TableEntry(sections_.addr, unit.addr_base, attribute.value.number,
                    unit.header.sizes.address_size);
}

// [low_pc, high_pc) of an entry that has both; high_pc is an address, or a
// constant: the size.
std::optional<std::pair<uint64_t, uint64_t>> ScopeReader::LowToHigh(const Unit& unit,
                                                                    const DwarfEntry& entry) const {
  const DwarfAttribute* low = entry.Find(kAttrLowPc);
  const DwarfAttribute* high = entry.Find(kAttrHighPc);
  if (low == nullptr || high == nullptr) return std::nullopt;
  std::optional<uint64_t> start = Address(unit, *low);
  if (!start) return std::nullopt;
  // A low_pc of 0x1000 with an address 0x1020 or with a constant 0x20 gives the same range,
  // [0x1000, 0x1020).
  if (high->form == kFormAddr) return std::pair{*start, high->value.number};
  std::optional<uint64_t> size = Constant(*high);
  if (!size) return std::nullopt;
  return std::pair{*start, *start + *size};
}

// The entry's ranges as libdw's dwarf_ranges gives them: [low_pc, high_pc)
// when it has both, else its range list.
bool ScopeReader::ReadRanges(const Unit& unit, const DwarfEntry& entry,
                             std::vector<std::pair<uint64_t, uint64_t>>* ranges) {
  if (std::optional<std::pair<uint64_t, uint64_t>> range = LowToHigh(unit, entry)) {
    ranges->push_back(*range);
    return true;
  }
  const DwarfAttribute* list = entry.Find(kAttrRanges);
  // An entry with neither a full address pair nor a range list is valid and simply has no ranges.
  if (list == nullptr) return true;
  bool v5 = unit.header.sizes.version >= 5;
  const ByteReader& section = v5 ? sections_.rnglists : sections_.ranges;
  uint64_t offset = list->value.number;
  // The value is an index into the offset table at rnglists_base, and the offsets in it count from
  // that same base. With base 12, index 1 and 4-byte offsets the entry is read at 16; if it holds
  // 0x20, the list is at 0x2c.
  if (list->form == kFormRnglistx && v5) {
    size_t width = unit.header.sizes.offset_size;
    std::optional<uint64_t> at = TableEntry(section, unit.rnglists_base, offset, width);
    if (!at) return Fail(".debug_rnglists");
    offset = unit.rnglists_base + *at;
  } else if (list->form != kFormSecOffset && list->form != kFormData4 && list->form != kFormData8) {
    // Plain data4 and data8 are let through above because DWARF 2 and 3 had no separate form for
    // section offsets. A rnglistx form in a unit before version 5 ends here.
    return Fail(".debug_info");
  }
  if (v5) return ReadRngList(unit, offset, ranges) || Fail(".debug_rnglists");
  return ReadRangeList(unit, offset, ranges) || Fail(".debug_ranges");
}

// A range list of .debug_ranges (DWARF 2 to 4).
bool ScopeReader::ReadRangeList(const Unit& unit, uint64_t offset,
                                std::vector<std::pair<uint64_t, uint64_t>>* ranges) const {
  ByteReader in = sections_.ranges;
  size_t width = unit.header.sizes.address_size;
  // A begin of all ones, at the width of an address, marks a pair that sets a new base instead of
  // giving a range.
  uint64_t escape = width == 8 ? ~uint64_t{0} : 0xffffffff;
  uint64_t base = unit.base_address;
  if (offset >= in.size() || !in.Seek(offset)) return false;
  for (;;) {
    uint64_t begin = in.Unsigned(width);
    uint64_t end = in.Unsigned(width);
    // Tested before the pair is interpreted, so that a list cut off by the end of the section is
    // not taken for a finished one.
    if (!in.ok() || (begin == escape && end == escape)) return false;
    if (begin == escape) {
      base = end;
    } else if (begin == 0 && end == 0) {
      return true;
    } else {
      // Both ends are relative to the current base: with base 0x1000 the pair 0x10, 0x30 gives
      // [0x1010, 0x1030).
      ranges->push_back({begin + base, end + base});
    }
  }
}

// A range list of .debug_rnglists (DWARF 5).
bool ScopeReader::ReadRngList(const Unit& unit, uint64_t offset,
                              std::vector<std::pair<uint64_t, uint64_t>>* ranges) const {
  // The order is the encoding: the enumerators take the values 0 to 7 that DWARF 5 gives the range
  // list entry kinds, so none may be moved or inserted.
  enum : uint8_t {
    kEndOfList,
    kBaseAddressx,
    kStartxEndx,
    kStartxLength,
    kOffsetPair,
    kBaseAddress,
    kStartEnd,
    kStartLength
  };
  ByteReader in = sections_.rnglists;
  size_t width = unit.header.sizes.address_size;
  uint64_t base = unit.base_address;
  // Consumes one index from the list and resolves it through the unit's part of .debug_addr. Each
  // call moves `in`, so begin and end are fetched in separate statements, in the order they are
  // stored.
  auto indexed = [&]() { return TableEntry(sections_.addr, unit.addr_base, in.Uleb(), width); };
  if (offset >= in.size() || !in.Seek(offset)) return false;
  for (;;) {
    uint8_t kind = in.U8();
    std::optional<uint64_t> begin, end;
    switch (kind) {
      case kEndOfList:
        return in.ok();
      case kBaseAddressx:
        begin = indexed();
        if (!begin) return false;
        // The new base replaces the old one for the offset pairs that follow; the kinds with their
        // own start address ignore it.
        base = *begin;
        continue;
      case kBaseAddress:
        base = in.Unsigned(width);
        continue;
      case kStartxEndx:
        begin = indexed();
        end = indexed();
        break;
      case kStartxLength:
        begin = indexed();
        // When the start does not resolve, the length stays unread, which does no harm because the
        // check after the switch then ends the list.
        if (begin) end = *begin + in.Uleb();
        break;
      case kOffsetPair:
        begin = in.Uleb() + base;
        end = in.Uleb() + base;
        break;
      case kStartEnd:
        begin = in.Unsigned(width);
        end = in.Unsigned(width);
        break;
      case kStartLength:
        begin = in.Unsigned(width);
        end = *begin + in.Uleb();
        break;
      default:
        return false;
    }
    // One check serves the kinds that give a range: a failed read or an unresolved index rejects
    // the list before a range is added from it.
    if (!in.ok() || !begin || !end) return false;
    ranges->push_back({*begin, *end});
  }
}

}  // namespace

// `form` is both input and output: for an indirect form it is replaced by the form found in the
// data, so the caller later interprets the value by its real form. Forms that hold no number or
// text leave `value` as it was, so callers pass a fresh one.
bool ReadForm(ByteReader& in, uint64_t* form, const FormSizes& sizes, FormValue* value) {
  auto skip = [&](uint64_t count) { return in.Skip(count); };
  switch (*form) {
    case kFormAddr:
      value->number = in.Unsigned(sizes.address_size);
      break;
    case kFormData1:
    case kFormRef1:
    case kFormFlag:
    case kFormStrx1:
    case kFormAddrx1:
      value->number = in.U8();
      break;
    case kFormData2:
    case kFormRef2:
    case kFormStrx2:
    case kFormAddrx2:
      value->number = in.U16();
      break;
    case kFormStrx3:
    case kFormAddrx3:
      value->number = in.Unsigned(3);
      break;
    case kFormData4:
    case kFormRef4:
    case kFormRefSup4:
    case kFormStrx4:
    case kFormAddrx4:
      value->number = in.U32();
      break;
    case kFormData8:
    case kFormRef8:
    case kFormRefSig8:
    case kFormRefSup8:
      value->number = in.U64();
      break;
    case kFormData16:
      // Too wide for the 64-bit number, so the bytes are only stepped over to reach the next
      // attribute.
      skip(16);
      break;
    case kFormSdata:
      // The sign is kept through the cast: -1 becomes all ones, and adding it to an address in 64
      // bits subtracts 1.
      value->number = static_cast<uint64_t>(in.Sleb());
      break;
    case kFormUdata:
    case kFormRefUdata:
    case kFormStrx:
    case kFormAddrx:
    case kFormLoclistx:
    case kFormRnglistx:
    case kFormGnuAddrIndex:
    case kFormGnuStrIndex:
      value->number = in.Uleb();
      break;
    case kFormString:
      value->text = in.CString();
      break;
    case kFormRefAddr:
      // DWARF 2 gave this reference the size of an address; later versions use the size of an
      // offset. A wrong width would misplace the attributes after it.
      value->number = in.Unsigned(sizes.version == 2 ? sizes.address_size : sizes.offset_size);
      break;
    case kFormStrp:
    case kFormLineStrp:
    case kFormSecOffset:
    case kFormStrpSup:
    case kFormGnuRefAlt:
    case kFormGnuStrpAlt:
      value->number = in.Unsigned(sizes.offset_size);
      break;
    case kFormBlock1:
      skip(in.U8());
      break;
    case kFormBlock2:
      skip(in.U16());
      break;
    case kFormBlock4:
      skip(in.U32());
      break;
    case kFormBlock:
    case kFormExprloc:
      skip(in.Uleb());
      break;
    case kFormFlagPresent:
    case kFormImplicitConst:
      // Neither form has bytes in the entry. The presence of the attribute is the flag, whose
      // number stays 0 in a fresh value, and ReadEntry fills in the implicit constant from the
      // abbreviation.
      break;
    case kFormIndirect:
      *form = in.Uleb();
      // Refusing a second indirect form limits the recursion to one level. An implicit constant
      // cannot be named this way, since its value would have to stand in the abbreviation.
      if (*form == kFormIndirect || *form == kFormImplicitConst) return false;
      return in.ok() && ReadForm(in, form, sizes, value);
    default:
      // The size of an unknown form is unknown too, so nothing after it in the entry could be
      // located.
      return false;
  }
  return in.ok();
}

uint64_t ReadInitialLength(ByteReader& in, size_t* offset_size) {
  // A first word of all ones announces the 64-bit format, where the real length follows in 8 bytes
  // and the field takes 12 in all. The result may come from a failed read, so callers test
  // `in.ok()` before using it.
  uint64_t length = in.U32();
  *offset_size = 4;
  if (length == 0xffffffff) {
    length = in.U64();
    *offset_size = 8;
  }
  return length;
}

InfoSections::InfoSections(const DwarfSections& dwarf)
    : info(dwarf.Get(".debug_info")),
      abbrev(dwarf.Get(".debug_abbrev")),
      line(dwarf.Get(".debug_line")),
      str(dwarf.Get(".debug_str")),
      line_str(dwarf.Get(".debug_line_str")),
      str_offsets(dwarf.Get(".debug_str_offsets")),
      addr(dwarf.Get(".debug_addr")),
      ranges(dwarf.Get(".debug_ranges")),
      rnglists(dwarf.Get(".debug_rnglists")) {}

std::optional<std::string_view> InfoSections::Text(uint64_t form, const FormValue& value) const {
  if (form == kFormString) return value.text;
  // The remaining string forms refer to a supplementary file or need a unit's base, which
  // ScopeReader::Text applies before it calls here.
  if (form != kFormStrp && form != kFormLineStrp) return std::nullopt;
  ByteReader section = form == kFormStrp ? str : line_str;
  if (!section.Seek(value.number)) return std::nullopt;
  std::string_view text = section.CString();
  if (!section.ok()) return std::nullopt;
  return text;
}

bool ReadUnitHeader(const ByteReader& info, size_t offset, DwarfUnit* unit) {
  ByteReader in = info;
  in.Seek(offset);
  uint64_t length = ReadInitialLength(in, &unit->sizes.offset_size);
  // False means only that the unit's end cannot be told. Other faults return true with `readable`
  // unset, and `end` still shows where the next unit would start.
  if (!in.ok() || length < 2) return false;
  unit->offset = offset;
  // A unit longer than the section ends with it, as libdw reads it.
  unit->end = length > in.left() ? in.size() : in.offset() + static_cast<size_t>(length);
  unit->sizes.version = in.U16();
  // Version 5 moved the address size ahead of the abbreviation offset and added the unit type, so
  // the two layouts are read separately. With 4-byte offsets a version 4 header takes 11 bytes and
  // a plain version 5 compile unit's takes 12.
  if (unit->sizes.version >= 5) {
    unit->type = in.U8();
    unit->sizes.address_size = in.U8();
    unit->abbrev_offset = in.Unsigned(unit->sizes.offset_size);
    if (unit->type == kUnitSkeleton || unit->type == kUnitSplitCompile) {
      in.U64();  // the split unit's id
    } else if (unit->type == kUnitType || unit->type == kUnitSplitType) {
      in.U64();                              // the type's signature
      in.Unsigned(unit->sizes.offset_size);  // and its offset
    }
  } else {
    unit->abbrev_offset = in.Unsigned(unit->sizes.offset_size);
    unit->sizes.address_size = in.U8();
  }
  unit->first_die = in.offset();
  unit->readable = in.ok() && unit->first_die <= unit->end && unit->sizes.version >= 2 &&
                   unit->sizes.version <= 5;
  return true;
}

// The new reader counts its offsets from `from`, not from the start of the section, and stops at
// the unit's end. `from` must not exceed that end, or the subtraction wraps; a readable header
// ensures this for first_die, and NameOf for its targets.
ByteReader UnitBytes(const ByteReader& info, const DwarfUnit& unit, size_t from) {
  ByteReader in = info;
  in.Seek(from);
  return ByteReader(in.here(), unit.end - from, in.big_endian());
}

bool ReadInlineScopes(const ElfImage& elf, std::vector<InlineScope>* scopes, std::string* error) {
  // Lives until the reader is done with the sections taken from it. The reader is built only if
  // loading succeeds.
  DwarfSections dwarf;
  return dwarf.Load(elf, error) && ScopeReader(elf, dwarf).Read(scopes, error);
}

}  // namespace qv::cli
