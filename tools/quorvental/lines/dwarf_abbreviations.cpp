#include "dwarf_abbreviations.h"

#include <algorithm>
#include <tuple>

#include "dwarf_info_reader.h"

namespace qv::cli {
namespace {

// More attributes than any compiler gives one entry (they give some 30 at
// most); an abbreviation with more is malformed, so that reading an entry
// costs no more than a bounded number of steps for each byte it reads.
constexpr size_t kMostAttributes = 256;

// How many tables a table may run on into, one after another; more is no
// real program's, and would make each look-up walk them all.
constexpr int kLongestRun = 8;

}  // namespace

struct AbbreviationTable::Owned {
  struct Form {
    uint64_t name = 0;
    uint64_t form = 0;
    int64_t implicit_const = 0;
  };
  struct Abbreviation {
    uint64_t offset = 0;  // in .debug_abbrev
    uint64_t code = 0;
    uint64_t tag = 0;
    bool children = false;
    uint32_t first_form = 0;
    uint32_t form_count = 0;
  };
  uint64_t start = 0;
  uint64_t end = 0;                         // of the bytes this table owns
  std::vector<Abbreviation> abbreviations;  // in the section's order
  std::vector<Form> forms;
  std::vector<std::pair<uint64_t, uint32_t>> by_code;  // (code, index), sorted
  // The table it runs on into, from that table's first abbreviation on.
  const Owned* next = nullptr;
  int run = 0;  // how many tables follow through `next`
  bool usable = false;

  // The first abbreviation of `code` from the abbreviation `first` on.
  const Abbreviation* Find(uint64_t code, size_t first) const {
    for (const Owned* table = this; table != nullptr; table = table->next, first = 0) {
      auto at = std::lower_bound(table->by_code.begin(), table->by_code.end(),
                                 std::pair{code, static_cast<uint32_t>(first)});
      if (at != table->by_code.end() && at->first == code) {
        return &table->abbreviations[at->second];
      }
    }
    return nullptr;
  }
};

const DwarfAttribute* DwarfEntry::Find(uint64_t name) const {
  for (const DwarfAttribute& attribute : attributes) {
    if (attribute.name == name) return &attribute;
  }
  return nullptr;
}

bool AbbreviationTable::ReadEntry(ByteReader& in, const FormSizes& sizes, DwarfEntry* entry) const {
  entry->code = in.Uleb();
  entry->attributes.clear();
  if (!in.ok()) return false;
  if (entry->code == 0) {
    entry->tag = 0;
    entry->children = false;
    return true;
  }
  const Owned::Abbreviation* abbreviation = owned_->Find(entry->code, first_);
  if (abbreviation == nullptr) return false;
  entry->tag = abbreviation->tag;
  entry->children = abbreviation->children;
  // An abbreviation lies in the table that owns it, which may be one the
  // unit's table runs on into.
  const Owned* owner = owned_;
  while (abbreviation < owner->abbreviations.data() ||
         abbreviation >= owner->abbreviations.data() + owner->abbreviations.size()) {
    owner = owner->next;
  }
  for (uint32_t i = 0; i < abbreviation->form_count; ++i) {
    const Owned::Form& declared = owner->forms[abbreviation->first_form + i];
    DwarfAttribute attribute{declared.name, declared.form, {}};
    if (!ReadForm(in, &attribute.form, sizes, &attribute.value)) return false;
    if (declared.form == kFormImplicitConst) {
      attribute.value.number = static_cast<uint64_t>(declared.implicit_const);
    }
    entry->attributes.push_back(attribute);
  }
  return true;
}

AbbreviationTables::AbbreviationTables(ByteReader section) : section_(section) {}
AbbreviationTables::~AbbreviationTables() = default;

std::optional<AbbreviationTable> AbbreviationTables::At(uint64_t offset) {
  if (offset >= section_.size()) return std::nullopt;
  auto after = by_start_.upper_bound(offset);
  if (after != by_start_.begin()) {
    const AbbreviationTable::Owned& before = *std::prev(after)->second;
    if (offset < before.end || offset == before.start) return Within(before, offset);
  }
  return Within(*Decode(offset), offset);
}

// A table that starts at one of `owner`'s abbreviations is `owner` from there.
std::optional<AbbreviationTable> AbbreviationTables::Within(const AbbreviationTable::Owned& owner,
                                                            uint64_t offset) {
  if (!owner.usable) return std::nullopt;
  const auto& list = owner.abbreviations;
  auto at = std::lower_bound(list.begin(), list.end(), offset,
                             [](const auto& a, uint64_t o) { return a.offset < o; });
  if (at == list.end() || at->offset != offset) return std::nullopt;
  return AbbreviationTable(&owner, static_cast<size_t>(at - list.begin()));
}

namespace {

enum class Read { kAbbreviation, kEnd, kMalformed };

// Reads one abbreviation at `in` into `table`; nothing is added at the end of
// the table (a code of 0) or a malformed one.
Read ReadAbbreviation(ByteReader& in, AbbreviationTable::Owned* table) {
  AbbreviationTable::Owned::Abbreviation abbreviation;
  abbreviation.offset = in.offset();
  abbreviation.code = in.Uleb();
  if (!in.ok()) return Read::kMalformed;
  if (abbreviation.code == 0) return Read::kEnd;
  abbreviation.tag = in.Uleb();
  abbreviation.children = in.U8() != 0;
  abbreviation.first_form = static_cast<uint32_t>(table->forms.size());
  for (;;) {
    AbbreviationTable::Owned::Form declared;
    declared.name = in.Uleb();
    declared.form = in.Uleb();
    if (declared.form == kFormImplicitConst) declared.implicit_const = in.Sleb();
    if (!in.ok() || abbreviation.form_count == kMostAttributes) {
      table->forms.resize(abbreviation.first_form);
      return Read::kMalformed;
    }
    if (declared.name == 0 && declared.form == 0) break;
    table->forms.push_back(declared);
    ++abbreviation.form_count;
  }
  table->abbreviations.push_back(abbreviation);
  return Read::kAbbreviation;
}

}  // namespace

// Decodes the table at `offset` up to its end (a code of 0), its first
// malformed abbreviation, or the start of a table decoded before that lies
// after it, which it then runs on into.
const AbbreviationTable::Owned* AbbreviationTables::Decode(uint64_t offset) {
  auto following = by_start_.upper_bound(offset);
  bool bounded = following != by_start_.end();
  uint64_t limit = bounded ? following->first : section_.size();
  ByteReader in(section_.here() - section_.offset(), static_cast<size_t>(limit),
                section_.big_endian());
  in.Seek(offset);
  auto table = std::make_unique<AbbreviationTable::Owned>();
  table->start = offset;
  uint64_t end = offset;  // after the last abbreviation, or the table's end
  for (Read read; (read = ReadAbbreviation(in, table.get())) != Read::kMalformed;) {
    end = in.offset();
    if (read == Read::kEnd) break;
    if (bounded && end == limit) {
      table->next = following->second.get();
      table->run = table->next->run + 1;
      break;
    }
  }
  table->end = std::max(end, offset + 1);
  for (uint32_t i = 0; i < table->abbreviations.size(); ++i) {
    table->by_code.push_back({table->abbreviations[i].code, i});
  }
  std::sort(table->by_code.begin(), table->by_code.end());
  decoded_ += table->abbreviations.size();
  // Kept though unusable, so that a unit that names it again costs nothing.
  table->usable = !table->abbreviations.empty() && table->run <= kLongestRun;
  return by_start_.emplace(offset, std::move(table)).first->second.get();
}

}  // namespace qv::cli
