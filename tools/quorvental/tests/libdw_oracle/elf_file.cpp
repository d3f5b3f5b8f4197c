/*
 * Opens a program with libelf and makes a libdw handle over the same open file at the first
 * request for it. Open comes first; the destructor releases whatever was acquired, so a failed
 * Open needs no cleanup of its own. ElfLoadBias walks the program headers of an opened file to
 * turn a load address into an offset.
 */
#include "libdw_oracle/elf_file.h"

#include <elfutils/libdw.h>
#include <gelf.h>

#include <fmt/format.h>

#include <optional>

#include "platform/os.h"

namespace qv::cli {

ElfFile::~ElfFile() {
  // Newest first: libdw's handle works through libelf's, and libelf's through the descriptor.
  if (dwarf_ != nullptr) dwarf_end(dwarf_);
  if (elf_ != nullptr) elf_end(elf_);
  if (fd_ >= 0) os::Close(fd_);
}

bool ElfFile::Open(const std::string& path, std::string* error) {
  path_ = path;
  fd_ = os::OpenForReading(path.c_str());
  if (fd_ < 0) {
    *error = fmt::format("{}: cannot open the program", path);
    return false;
  }
  if (elf_version(EV_CURRENT) == EV_NONE ||
      (elf_ = elf_begin(fd_, ELF_C_READ, nullptr)) == nullptr) {
    *error = fmt::format("{}: cannot read the program: {}", path, elf_errmsg(-1));
    return false;
  }
  GElf_Ehdr ehdr;
  if (elf_kind(elf_) != ELF_K_ELF || gelf_getehdr(elf_, &ehdr) == nullptr) {
    *error = fmt::format("{}: not an ELF file", path);
    return false;
  }
  return true;
}

Dwarf* ElfFile::dwarf() {
  // The flag is set even when this yields null, so a failure is not tried again.
  if (!dwarf_tried_ && elf_ != nullptr) dwarf_ = dwarf_begin_elf(elf_, DWARF_C_READ, nullptr);
  dwarf_tried_ = true;
  return dwarf_;
}

bool ElfLoadBias(const ElfFile& file, uint64_t load_base, uint64_t* bias, std::string* error) {
  size_t count = 0;
  // With segments linked at 0x400000 and 0x600000, a load_base of 0x500000 gives a bias of
  // 0x100000.
  std::optional<uint64_t> lowest;
  if (elf_getphdrnum(file.elf(), &count) == 0) {
    for (size_t i = 0; i < count; ++i) {
      GElf_Phdr header;
      if (gelf_getphdr(file.elf(), static_cast<int>(i), &header) == nullptr) continue;
      if (header.p_type == PT_LOAD && (!lowest || header.p_vaddr < *lowest)) {
        lowest = header.p_vaddr;
      }
    }
  }
  if (!lowest) {
    *error =
        fmt::format("{}: has no loadable segment, so --load-base cannot place it", file.path());
    return false;
  }
  *bias = load_base - *lowest;
  return true;
}

}  // namespace qv::cli
