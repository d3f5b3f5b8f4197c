/*
 * Fills a ProgramImage from an ELF file in one pass: symbols first, then code bytes and inline
 * scopes if asked for, all at link addresses. MoveProgram then shifts the image by the bias, and
 * the line table is read last, with the bias passed to it. A program without functions fails
 * early, before the optional parts are read.
 */
#include "program/program_image.h"

#include <fmt/format.h>

#include "dwarf_info_reader.h"
#include "line_table.h"
#include "elf/elf_image.h"
#include "program/program_parts.h"

namespace qv::cli {
namespace {

// The full symbol table, or the dynamic one of a stripped program.
const ElfSection* FindSymbolSection(const ElfImage& elf) {
  // The type is the outer loop, so a full symbol table wins even when the dynamic one comes first
  // in the file.
  for (uint32_t wanted : {kSectionSymtab, kSectionDynsym}) {
    for (const ElfSection& section : elf.sections()) {
      if (section.type == wanted) return &section;
    }
  }
  return nullptr;
}

// The bytes of every executable section that the file holds.
void ReadCode(const ElfImage& elf, ProgramImage* image) {
  for (const ElfSection& section : elf.sections()) {
    if (section.type != kSectionProgbits || (section.flags & kSectionExecInstr) == 0 ||
        (section.flags & kSectionAlloc) == 0 || section.size == 0) {
      continue;
    }
    ByteReader bytes = elf.Read(section);
    image->code.push_back(
        {section.address, std::vector<uint8_t>(bytes.here(), bytes.here() + bytes.size())});
  }
  SortCode(image);
}

}  // namespace

bool ReadProgramImage(const ProgramOptions& options, const ProgramRequest& request,
                      ProgramImage* image, std::string* error) {
  ElfImage elf;
  return elf.Open(*options.elf, error) && ReadElfImage(elf, options, request, image, error);
}

// Results are appended to `image`, so it should come in empty; ReadModule resets it between
// attempts. `options.elf` is not used here, the path being that of `elf`.
bool ReadElfImage(const ElfImage& elf, const ProgramOptions& options, const ProgramRequest& request,
                  ProgramImage* image, std::string* error) {
  const std::string& path = elf.path();
  image->path = path;
  image->machine = elf.machine();
  image->elf64 = elf.elf64();
  if (const ElfSection* table = FindSymbolSection(elf)) {
    std::vector<ElfSymbol> symbols;
    if (!elf.Symbols(*table, &symbols, error)) return false;
    TakeSymbols(symbols, elf.machine() == kMachineArm, image);
  }
  if (image->functions.empty()) {
    *error = NoFunctionsMessage(path);
    return false;
  }
  if (request.code) ReadCode(elf, image);
  uint64_t bias = 0;
  if (options.load_base) {
    if (!elf.lowest_load()) {
      *error = fmt::format("{}: has no loadable segment, so --load-base cannot place it", path);
      return false;
    }
    // A lowest segment at 0x400000 loaded at 0x500000 gives a bias of 0x100000; a base below the
    // link address wraps.
    bias = *options.load_base - *elf.lowest_load();
  } else {
    WarnUnmoved(path, elf.type());
  }
  if (options.inlines) {
    std::vector<InlineScope> scopes;
    if (!ReadInlineScopes(elf, &scopes, error)) return false;
    for (InlineScope& scope : scopes) {
      // Rank -1 lies below FunctionSymbol's default of 0.
      image->inlines.push_back({std::move(scope.name), scope.start, scope.end - scope.start, -1});
    }
  }
  // Copied before MoveProgram so that the spans keep link addresses; ReadImage receives the bias
  // beside them.
  std::vector<std::pair<uint64_t, uint64_t>> spans;
  for (const FunctionSymbol& function : image->functions) {
    spans.push_back({function.start, function.start + function.size});
  }
  MoveProgram(bias, image);
  if (request.lines) {
    image->lines.emplace();
    if (!image->lines->ReadImage(elf, bias, FunctionSpans(std::move(spans)), error)) return false;
  }
  return true;
}

}  // namespace qv::cli
