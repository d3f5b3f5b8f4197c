// The Windows build's own readers of a program (the ELF symbol table and
// code, the DWARF line program) on arbitrary bytes: a read either fails with
// a message or gives functions, code and lines that hold together. Never a
// read past the file's bytes (AddressSanitizer watches).
#include <cstdint>
#include <vector>

#include "check.h"
#include "program/elf_image.h"
#include "program/program_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qv::cli::ElfImage elf;
  std::string error;
  if (!elf.Parse(std::vector<uint8_t>(data, data + size), "fuzz.elf", &error)) {
    Check(!error.empty());
    return 0;
  }
  for (bool lines : {false, true}) {
    qv::cli::ProgramOptions options{"fuzz.elf", std::nullopt, false};
    qv::cli::ProgramImage image;
    error.clear();
    if (!qv::cli::ReadElfImage(elf, options, {lines, true}, &image, &error)) {
      Check(!error.empty());
      continue;
    }
    Check(!image.functions.empty());
    for (const qv::cli::CodeBytes& code : image.code) Check(code.bytes.size() <= size);
    if (lines) {
      Check(image.lines.has_value() && !image.lines->ranges().empty());
      for (const qv::cli::LineRange& range : image.lines->ranges()) {
        Check(range.start < range.end && range.line < image.lines->lines().size());
      }
    }
  }
  return 0;
}
