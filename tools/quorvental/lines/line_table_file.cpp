// A program's lines and its load bias, from its file.
#include <fmt/format.h>

#include "line_table.h"
#include "elf/elf_image.h"

namespace qv::cli {

bool LineTable::Load(const std::string& path, uint64_t bias, std::string* error) {
  ElfImage elf;
  // With no spans given, even a program linked at 0 loses the lines of its code there.
  return elf.Open(path, error) && ReadImage(elf, bias, FunctionSpans(), error);
}

// A load below the link address wraps the bias, and adding it wraps back.
bool ProgramLoadBias(const std::string& path, uint64_t load_base, uint64_t* bias,
                     std::string* error) {
  ElfImage elf;
  if (!elf.Open(path, error)) return false;
  // Tests presence, not value: a segment linked at 0 passes.
  if (!elf.lowest_load()) {
    *error = fmt::format("{}: has no loadable segment, so --load-base cannot place it", path);
    return false;
  }
  *bias = load_base - *elf.lowest_load();
  return true;
}

}  // namespace qv::cli
