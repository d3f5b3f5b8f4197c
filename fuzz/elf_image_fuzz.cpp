// The Windows build's own readers of a program (the ELF symbol table and
// code, the DWARF line program and inline scopes) on arbitrary bytes: a read
// either fails with a message or gives functions, code, lines and scopes that
// hold together. Never a
// read past the file's bytes (AddressSanitizer watches).
#include <cstdint>
#include <utility>
#include <vector>

#include "check.h"
#include "elf/elf_image.h"
#include "program/program_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qv::cli::ElfImage elf;
  std::string error;
  if (!elf.Parse(std::vector<uint8_t>(data, data + size), "fuzz.elf", &error)) {
    Check(!error.empty());
    return 0;
  }
  // The functions alone, with lines, with inline scopes.
  for (auto [lines, inlines] : {std::pair{false, false}, {true, false}, {false, true}}) {
    qv::cli::ProgramOptions options{"fuzz.elf", std::nullopt, inlines};
    qv::cli::ProgramImage image;
    error.clear();
    if (!qv::cli::ReadElfImage(elf, options, {lines, true}, &image, &error)) {
      Check(!error.empty());
      continue;
    }
    Check(!image.functions.empty());
    for (const qv::cli::CodeBytes& code : image.code) Check(code.bytes.size() <= size);
    for (const qv::cli::FunctionSymbol& scope : image.inlines) Check(scope.size > 0);
    if (lines) {
      Check(image.lines.has_value() && !image.lines->ranges().empty());
      for (const qv::cli::LineRange& range : image.lines->ranges()) {
        Check(range.start < range.end && range.line < image.lines->lines().size());
      }
    }
  }
  return 0;
}
