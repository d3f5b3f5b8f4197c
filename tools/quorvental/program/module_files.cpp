/*
 * Converts between a module's ELF file and its place in a trace. One direction turns a file plus a
 * bias or base address into a map entry covering its executable sections. The other, ReadModule,
 * works the bias out of a map entry and loads the functions at it through ReadElfImage. Both rest
 * on one rule, trace address = link address + bias, in unsigned arithmetic that may wrap. Nothing
 * is kept between calls.
 */
#include "program/module_files.h"

#include <fmt/format.h>

#include <fstream>

#include "elf/machine_name.h"
#include "program/program_image.h"
#include "program/program_parts.h"

namespace qv::cli {
namespace {

constexpr char kDebugRoot[] = "/usr/lib/debug/.build-id/";
constexpr uint32_t kNoteBuildId = 3;  // NT_GNU_BUILD_ID

bool HoldsCode(const ElfSection& section) {
  return section.type == kSectionProgbits && (section.flags & kSectionAlloc) != 0 &&
         (section.flags & kSectionExecInstr) != 0 && section.size != 0;
}

// Makes one entry from the lowest executable start to the highest end, so gaps between sections
// belong to it too. Sections at 0x1000 (size 0x20) and 0x1040 (size 0x500) with bias 0x4000000
// give [0x4001000, 0x4001540).
bool CodeEntry(const ElfImage& elf, uint64_t bias, MapEntry* entry, std::string* error) {
  const ElfSection* first = nullptr;
  uint64_t end = 0;
  for (const ElfSection& section : elf.sections()) {
    if (!HoldsCode(section)) continue;
    if (first == nullptr || section.address < first->address) first = &section;
    end = std::max(end, section.address + section.size);
  }
  if (first == nullptr) {
    *error = fmt::format("{}: the module has no executable section", elf.path());
    return false;
  }
  *entry = {first->address + bias, end + bias, "r-xp", first->offset, elf.path()};
  return true;
}

// The link address of the byte at `offset` in the file: sections of one
// segment lie as far apart in the file as in memory.
uint64_t LinkAddressOf(const ElfImage& elf, uint64_t offset) {
  const ElfSection* nearest = nullptr;
  for (const ElfSection& section : elf.sections()) {
    // A NOBITS section has no bytes in the file, so its offset says nothing about file contents.
    if ((section.flags & kSectionAlloc) == 0 || section.type == kSectionNobits) continue;
    bool before = section.offset <= offset;
    bool nearest_before = nearest != nullptr && nearest->offset <= offset;
    // The last section starting at or before `offset` wins; failing that, the first one after it.
    if (nearest == nullptr || (before && (!nearest_before || section.offset > nearest->offset)) ||
        (!before && !nearest_before && section.offset < nearest->offset)) {
      nearest = &section;
    }
  }
  // With the nearest section at offset 0x1040 and address 0x401040, offset 0x1000 gives 0x401000:
  // the difference wraps below zero and the addition wraps back.
  return nearest == nullptr ? offset : nearest->address + (offset - nearest->offset);
}

bool OpenModule(const std::string& path, ElfImage* elf, std::string* error) {
  if (elf->Open(path, error)) return true;
  *error = fmt::format("{} (a module of the map)", *error);
  return false;
}

}  // namespace

bool CodeEntryOfBias(const std::string& path, uint64_t bias, MapEntry* entry, std::string* error) {
  ElfImage elf;
  return OpenModule(path, &elf, error) && CodeEntry(elf, bias, entry, error);
}

bool CodeEntryOfModule(const ModuleAt& module, MapEntry* entry, std::string* error) {
  ElfImage elf;
  if (!OpenModule(module.path, &elf, error)) return false;
  if (!elf.lowest_load()) {
    *error = fmt::format("{}: has no loadable segment, so --module cannot place it", module.path);
    return false;
  }
  return CodeEntry(elf, module.base - *elf.lowest_load(), entry, error);
}

std::optional<std::string> DebugFileOf(const ElfImage& elf) {
  const ElfSection* note = elf.Find(".note.gnu.build-id");
  if (note == nullptr) return std::nullopt;
  ByteReader bytes = elf.Read(*note);
  uint32_t name_size = bytes.U32();
  uint32_t id_size = bytes.U32();
  uint32_t type = bytes.U32();
  // The name is padded to a multiple of four, so a size of 5 skips 8 bytes. The ID needs two bytes
  // or more: the first names the directory, the rest the file.
  if (!bytes.ok() || type != kNoteBuildId || id_size < 2 || !bytes.Skip((name_size + 3) / 4 * 4) ||
      bytes.left() < id_size) {
    return std::nullopt;
  }
  std::string path = kDebugRoot;
  for (uint32_t i = 0; i < id_size; ++i) {
    path += fmt::format("{:02x}", bytes.U8());
    if (i == 0) path += '/';
  }
  path += ".debug";
  if (!std::ifstream(path, std::ios::binary)) return std::nullopt;
  return path;
}

bool ReadModule(const MapEntry& entry, std::optional<uint16_t> machine, ProgramImage* image,
                std::string* error) {
  ElfImage elf;
  if (!OpenModule(entry.path, &elf, error)) return false;
  if (machine && elf.machine() != *machine) {
    *error = fmt::format("{}: a module for {}, in a map of {} code", entry.path,
                         MachineName(elf.machine()), MachineName(*machine));
    return false;
  }
  if (!elf.lowest_load()) {
    *error = fmt::format("{}: the module has no loadable segment", entry.path);
    return false;
  }
  uint64_t bias = entry.start - LinkAddressOf(elf, entry.offset);
  ProgramOptions options;
  // ReadElfImage subtracts the lowest load address again, which leaves `bias`; the debug file
  // below is given its own lowest address for the same reason.
  options.load_base = *elf.lowest_load() + bias;
  if (std::optional<std::string> debug = DebugFileOf(elf)) {
    ElfImage symbols;
    if (symbols.Open(*debug, error) && symbols.lowest_load() &&
        ReadElfImage(symbols, {debug, *symbols.lowest_load() + bias, false}, {}, image, error)) {
      image->machine = elf.machine();
      return true;
    }
    *image = ProgramImage();
  }
  if (ReadElfImage(elf, options, {}, image, error)) return true;
  // A stripped module is still a module: its code is one node.
  bool stripped = *error == NoFunctionsMessage(entry.path);
  *image = ProgramImage();
  image->machine = elf.machine();
  // A module without functions succeeds with `error` still holding that message, so callers must
  // go by the result.
  return stripped;
}

}  // namespace qv::cli
