// The command's ELF reader, in every build: a program file read whole into
// memory, its header, section and segment tables checked
// against the file's size once, and every later read bounds-checked against
// the section it reads. Both classes and both byte orders, as libelf reads
// them; compressed sections (zlib, in ELF's form or GNU's ".zdebug_" one)
// inflated as libelf inflates them. Its answers are checked against libelf's
// (tests/libdw_oracle/), and it is fuzzed.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_ELF_ELF_IMAGE_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_ELF_ELF_IMAGE_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::cli {

// Little- or big-endian fixed-width reads from a span of bytes; a read past
// its end fails (and every later one of the same reader).
class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t size, bool big_endian)
      : data_(data), size_(size), big_endian_(big_endian) {}

  bool ok() const { return ok_; }
  size_t offset() const { return offset_; }
  size_t size() const { return size_; }
  size_t left() const { return ok_ ? size_ - offset_ : 0; }
  bool big_endian() const { return big_endian_; }
  // Moves to `offset`; fails past the end.
  bool Seek(uint64_t offset);
  // Moves `count` bytes on; fails when fewer are left (a count near 2^64
  // must not wrap round to an offset behind).
  bool Skip(uint64_t count);
  uint64_t Unsigned(size_t width);  // width 1, 2, 4 or 8
  uint8_t U8() { return static_cast<uint8_t>(Unsigned(1)); }
  uint16_t U16() { return static_cast<uint16_t>(Unsigned(2)); }
  uint32_t U32() { return static_cast<uint32_t>(Unsigned(4)); }
  uint64_t U64() { return Unsigned(8); }
  uint64_t Uleb();
  int64_t Sleb();
  // A zero-terminated string; fails when the span ends before its zero.
  std::string_view CString();
  const uint8_t* here() const { return data_ + offset_; }

 private:
  bool Fail() { return ok_ = false; }
  const uint8_t* data_;
  size_t size_;
  size_t offset_ = 0;
  bool big_endian_;
  bool ok_ = true;
};

struct ElfSection {
  std::string name;
  uint32_t type = 0;
  uint64_t flags = 0;
  uint64_t address = 0;
  uint64_t offset = 0;  // in the file; for SHT_NOBITS not read
  uint64_t size = 0;
  uint32_t link = 0;
  uint64_t entry_size = 0;
  bool in_file = true;  // false: its bytes would lie past the file's end (none are read)
};

constexpr uint32_t kSectionProgbits = 1;
constexpr uint32_t kSectionSymtab = 2;
constexpr uint32_t kSectionNobits = 8;
constexpr uint32_t kSectionDynsym = 11;
constexpr uint64_t kSectionAlloc = 0x2;
constexpr uint64_t kSectionExecInstr = 0x4;
constexpr uint64_t kSectionCompressed = 0x800;

// How a section's bytes are compressed. SHF_COMPRESSED is taken first, as
// libdw takes it: a ".zdebug_" section may carry the flag too.
enum class Compression { kNone, kElf, kGnu };
Compression CompressionOf(uint64_t flags, std::string_view name);

// Why a string section cannot be read, worded to follow "its section NAME";
// empty when its last string ends in a zero byte (or it holds none), which
// readers of names up to their zero byte rely on.
std::string_view UnendedStringsProblem(const uint8_t* data, size_t size);

// The header of a compressed section's bytes: the size they inflate to and
// where the zlib data begin.
struct CompressionHeader {
  uint64_t size = 0;
  size_t data = 0;
};

// Reads the header of the bytes of a compressed section: ELF's (Elf32_Chdr or
// Elf64_Chdr) or, with `gnu`, GNU's ("ZLIB" and a big-endian 64-bit size).
// False with `problem` set (worded to follow "its section NAME") when it is
// cut short, names another method than zlib or an alignment that is no power
// of two, or claims more bytes than its data can inflate to (deflate gives at
// most 1032 bytes of one) or than the command reads of a section (1 GiB).
// The tests' oracle, which inflates through libelf, checks headers with it too.
bool ReadCompressionHeader(ByteReader bytes, bool gnu, bool elf64, CompressionHeader* header,
                           std::string* problem);

// Why a section's bytes cannot be read (worded to follow "its section NAME").
extern const char kSectionPastEnd[];

// Why a compressed section whose header is sound cannot be read: its zlib
// data are corrupt, cut short, or inflate to another size than it says.
extern const char kCorruptCompressedData[];

// A section's contents as its readers see them: a view of the file's bytes,
// or, of a compressed section, the bytes it inflates to (held here; moving
// keeps them where they are).
class SectionContents {
 public:
  SectionContents() = default;
  SectionContents(SectionContents&&) = default;
  SectionContents& operator=(SectionContents&&) = default;
  ByteReader reader() const { return ByteReader(data_, size_, big_endian_); }

 private:
  friend class ElfImage;
  std::vector<uint8_t> inflated_;
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  bool big_endian_ = false;
};

// A symbol as the table holds it.
struct ElfSymbol {
  std::string_view name;
  uint64_t value = 0;
  uint64_t size = 0;
  uint8_t info = 0;
  uint16_t section = 0;
  uint8_t type() const { return info & 0xf; }
  uint8_t binding() const { return info >> 4; }
};

class ElfImage {
 public:
  // Reads and checks the file at `path`; false with `error` naming it.
  bool Open(const std::string& path, std::string* error);
  // The same over bytes already read (Open's second half).
  bool Parse(std::vector<uint8_t> bytes, const std::string& path, std::string* error);

  const std::string& path() const { return path_; }
  bool elf64() const { return elf64_; }
  bool big_endian() const { return big_endian_; }
  uint16_t type() const { return type_; }
  uint16_t machine() const { return machine_; }
  const std::vector<ElfSection>& sections() const { return sections_; }
  // The lowest address of a loadable segment; nullopt without one.
  std::optional<uint64_t> lowest_load() const { return lowest_load_; }

  // The first section of that name; null without one.
  const ElfSection* Find(std::string_view name) const;
  // The bytes a section holds in the file (none for SHT_NOBITS, or a section
  // not in the file).
  ByteReader Read(const ElfSection& section) const;
  // A section's contents, inflated when it is compressed; false with
  // `problem` set (worded to follow "its section NAME") when a compressed one
  // cannot be read or inflated.
  bool Contents(const ElfSection& section, SectionContents* contents, std::string* problem) const;
  // The symbols of a symbol table section; false with `error` set when it
  // or its string table is malformed.
  bool Symbols(const ElfSection& table, std::vector<ElfSymbol>* symbols, std::string* error) const;

 private:
  bool ReadSections(uint64_t offset, uint32_t count, uint32_t entry_size, uint32_t names,
                    std::string* error);
  bool ReadSegments(uint64_t offset, uint32_t count, uint32_t entry_size, std::string* error);
  bool Refuse(std::string_view why, std::string* error) const;

  std::string path_;
  std::vector<uint8_t> bytes_;
  bool elf64_ = false;
  bool big_endian_ = false;
  uint16_t type_ = 0;
  uint16_t machine_ = 0;
  std::vector<ElfSection> sections_;
  std::optional<uint64_t> lowest_load_;
};

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_ELF_ELF_IMAGE_H_
