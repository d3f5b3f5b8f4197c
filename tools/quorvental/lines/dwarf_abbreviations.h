// The abbreviation tables of .debug_abbrev, which every debugging entry is
// read through: each table is decoded when a unit first names its offset, and
// once, whichever reader (of lines or of inline scopes) and however many units
// ask. A table owns the bytes it was decoded from, so that the tables of any
// number of units hold memory in proportion to the section, never to the
// units: a unit that starts its table at one of another table's
// abbreviations shares that table from there on, and a table that runs into
// another table goes on into it. A table that starts or ends in the middle of
// another's abbreviation is malformed.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_LINES_DWARF_ABBREVIATIONS_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_LINES_DWARF_ABBREVIATIONS_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "elf/elf_image.h"

namespace qv::cli {

// How wide the offsets and addresses of a unit (or a line program) are.
struct FormSizes {
  size_t offset_size = 4;
  size_t address_size = 4;
  int version = 0;
};

// An attribute's value as its form holds it: a number (a constant, address,
// reference, offset or index), or the text of DW_FORM_string.
struct FormValue {
  uint64_t number = 0;
  std::optional<std::string_view> text;
};

// One debugging entry: its tag and attributes, as its abbreviation says.
struct DwarfAttribute {
  uint64_t name = 0;
  uint64_t form = 0;
  FormValue value;
};
struct DwarfEntry {
  uint64_t code = 0;  // 0: the null entry that ends a list of children
  uint64_t tag = 0;
  bool children = false;
  std::vector<DwarfAttribute> attributes;
  // The first attribute of that name; null without one.
  const DwarfAttribute* Find(uint64_t name) const;
};

class AbbreviationTables;

// A unit's table of abbreviations: a view into AbbreviationTables, which
// must outlive it.
class AbbreviationTable {
 public:
  // Reads the entry at `in`; false when it, or its abbreviation, is malformed
  // or the table has no abbreviation of its code.
  bool ReadEntry(ByteReader& in, const FormSizes& sizes, DwarfEntry* entry) const;

  struct Owned;  // a table as decoded, with the bytes it owns

 private:
  friend class AbbreviationTables;
  AbbreviationTable(const Owned* owned, size_t first) : owned_(owned), first_(first) {}
  const Owned* owned_;
  size_t first_;  // the table begins at this abbreviation of `owned_`
};

// The tables of one .debug_abbrev section, decoded as units ask for them.
class AbbreviationTables {
 public:
  // `section` must outlive the tables.
  explicit AbbreviationTables(ByteReader section);
  ~AbbreviationTables();
  AbbreviationTables(const AbbreviationTables&) = delete;
  AbbreviationTables& operator=(const AbbreviationTables&) = delete;

  // The table at `offset`: nullopt when it holds no abbreviation, lies past
  // the section, or starts or ends inside another table's abbreviation.
  std::optional<AbbreviationTable> At(uint64_t offset);

  // How many abbreviations have been decoded, each once: never more than
  // the section has bytes.
  size_t decoded() const { return decoded_; }

 private:
  const AbbreviationTable::Owned* Decode(uint64_t offset);
  std::optional<AbbreviationTable> Within(const AbbreviationTable::Owned& owner, uint64_t offset);

  ByteReader section_;
  std::map<uint64_t, std::unique_ptr<AbbreviationTable::Owned>> by_start_;
  size_t decoded_ = 0;
};

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_LINES_DWARF_ABBREVIATIONS_H_
