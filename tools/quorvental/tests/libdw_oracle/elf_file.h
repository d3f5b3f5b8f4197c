// The oracle's opening of a program: its ELF file through elfutils' libelf,
// read once, with its DWARF (libdw) over the same open file when a reader
// asks for it.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_TESTS_LIBDW_ORACLE_ELF_FILE_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_TESTS_LIBDW_ORACLE_ELF_FILE_H_

#include <cstdint>
#include <string>

struct Elf;
struct Dwarf;

namespace qv::cli {

// Closes the file and ends libelf's and libdw's work on it, however a reader
// returns.
class ElfFile {
 public:
  ElfFile() = default;
  ElfFile(const ElfFile&) = delete;
  ElfFile& operator=(const ElfFile&) = delete;
  ~ElfFile();

  // Opens `path` as an ELF file; false with `error` set (naming the file)
  // when it cannot be opened or is no ELF file.
  bool Open(const std::string& path, std::string* error);
  const std::string& path() const { return path_; }
  Elf* elf() const { return elf_; }
  // The file's DWARF; null when it has none.
  Dwarf* dwarf();
  // Whether its DWARF sections were checked (and inflated, in place) for
  // libdw, which is done once: inflated, a ".zdebug_" section is no longer
  // what its name says.
  bool dwarf_checked() const { return dwarf_checked_; }
  void MarkDwarfChecked() { dwarf_checked_ = true; }

 private:
  std::string path_;
  int fd_ = -1;
  Elf* elf_ = nullptr;
  Dwarf* dwarf_ = nullptr;
  bool dwarf_tried_ = false;
  bool dwarf_checked_ = false;
};

// What must be added to the program's link addresses to give the addresses a
// trace shows when its lowest loadable segment was loaded at `load_base`;
// false with `error` set when it has no loadable segment.
bool ElfLoadBias(const ElfFile& file, uint64_t load_base, uint64_t* bias, std::string* error);

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_TESTS_LIBDW_ORACLE_ELF_FILE_H_
