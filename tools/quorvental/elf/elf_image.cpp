/*
 * Parses an ELF file held whole in memory into section, segment and symbol records, and hands out
 * bounded views of section bytes, inflating zlib data on request. Open loads the bytes and passes
 * them to Parse, which decodes the file header, then the section table, then the program headers,
 * stopping at the first that fails. Header and table fields go through a ByteReader whose failure
 * sticks, so a run of fields is read first and ok() tested after it. Symbol names and uncompressed
 * contents point into bytes_, so the image must outlive them.
 */
#include "elf/elf_image.h"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace qv::cli {

bool ByteReader::Seek(uint64_t offset) {
  // An offset equal to the size is allowed and leaves nothing to read. The test on the full 64
  // bits comes before the cast, which could cut a large offset down to a valid one where size_t
  // has 32 bits.
  if (!ok_ || offset > size_) return Fail();
  offset_ = static_cast<size_t>(offset);
  return true;
}

bool ByteReader::Skip(uint64_t count) {
  if (count > left()) return Fail();
  offset_ += static_cast<size_t>(count);
  return true;
}

uint64_t ByteReader::Unsigned(size_t width) {
  // Fail() returns false, which becomes 0 here, so only ok() tells a failed read from a stored
  // zero.
  if (!ok_ || size_ - offset_ < width) return Fail();
  uint64_t value = 0;
  for (size_t i = 0; i < width; ++i) {
    // Takes the most significant byte first in either order: little-endian 78 56 34 12 is read at
    // indexes 3, 2, 1, 0 and gives 0x12345678.
    uint64_t byte = data_[offset_ + (big_endian_ ? i : width - 1 - i)];
    value = value << 8 | byte;
  }
  offset_ += width;
  return value;
}

namespace {

// The bytes of the longest LEB128 number of 64 bits; a longer one is
// malformed (as libdw reads no more), so no run of bytes costs more than that.
constexpr unsigned kLongestLeb128 = 10;

}  // namespace

// Each byte adds seven bits, lowest group first, until one lacks 0x80: AC 02 gives 0x2c + (2 << 7)
// = 300.
uint64_t ByteReader::Uleb() {
  uint64_t value = 0;
  for (unsigned shift = 0;; shift += 7) {
    uint8_t byte = U8();
    // A read past the end yields 0, which would look like a final byte, so ok_ is tested before
    // the byte is used. Shift 70 means ten bytes all asked for another.
    if (!ok_ || shift == 7 * kLongestLeb128) return Fail();
    if (shift < 64) value |= uint64_t{byte & 0x7fu} << shift;
    if ((byte & 0x80) == 0) return value;
  }
}

int64_t ByteReader::Sleb() {
  uint64_t value = 0;
  unsigned shift = 0;
  uint8_t byte = 0;
  do {
    byte = U8();
    if (!ok_ || shift == 7 * kLongestLeb128) return Fail();
    if (shift < 64) value |= uint64_t{byte & 0x7fu} << shift;
    shift += 7;
  } while (byte & 0x80);
  // Bit 0x40 of the last byte is the sign and is copied into every bit above those read: the
  // single byte 7F leaves shift at 7 and becomes -1. After ten bytes shift is 70, with nothing
  // left to fill, and shifting by that much would be undefined.
  if (shift < 64 && (byte & 0x40)) value |= ~uint64_t{0} << shift;
  return static_cast<int64_t>(value);
}

std::string_view ByteReader::CString() {
  if (!ok_) return {};
  for (size_t end = offset_; end < size_; ++end) {
    if (data_[end] == 0) {
      // The view points into the span and leaves out the zero; the offset moves past it, ready for
      // a string that follows.
      std::string_view text(reinterpret_cast<const char*>(data_ + offset_), end - offset_);
      offset_ = end + 1;
      return text;
    }
  }
  Fail();
  return {};
}

namespace {

constexpr uint32_t kSegmentLoad = 1;
constexpr uint32_t kCompressZlib = 1;
// Deflate's densest data: 258 bytes from about 2 bits.
constexpr uint64_t kMostInflatedPerByte = 1032;
// More than any program's section holds; refusing more keeps a crafted
// header from making the command hold gigabytes.
constexpr uint64_t kMostInflated = uint64_t{1} << 30;

// Inflates the zlib streams of `in` (one after another, as libelf reads them)
// into `out`, which must come to exactly `size` bytes. `out` grows with what
// the data give, so a false size in a header is not what is allocated.
bool InflateStreams(const uint8_t* in, size_t in_size, size_t size, std::vector<uint8_t>* out) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  constexpr size_t kMostPerCall = size_t{1} << 30;  // what uInt holds on every system
  size_t used = 0;
  size_t made = 0;
  uint8_t none = 0;  // zlib wants somewhere to write even when nothing is due
  // Empty input skips the loop and counts as ended, so it passes only when `size` is 0 too.
  int status = in_size == 0 ? Z_STREAM_END : Z_OK;
  while (used < in_size) {
    // Grows only once the room is full: for a size of 200000 the buffer goes 65536, 131072,
    // 200000.
    if (made == out->size() && out->size() < size) {
      out->resize(std::min<size_t>(size, std::max<size_t>(out->size() * 2, 64 * 1024)));
    }
    z.next_in = const_cast<uint8_t*>(in + used);
    z.avail_in = static_cast<uInt>(std::min(in_size - used, kMostPerCall));
    // With all `size` bytes made, avail_out is 0, yet inflate may still have to take in the
    // stream's checksum before it reports the end.
    z.next_out = made < out->size() ? out->data() + made : &none;
    z.avail_out = static_cast<uInt>(std::min(out->size() - made, kMostPerCall));
    size_t in_before = z.avail_in, out_before = z.avail_out;
    status = inflate(&z, Z_NO_FLUSH);
    used += in_before - z.avail_in;
    made += out_before - z.avail_out;
    if (status == Z_STREAM_END) {
      // Whatever follows an ended stream must be another zlib stream, whose output is appended;
      // plain padding there fails the section.
      if (used < in_size && inflateReset(&z) != Z_OK) break;
    } else if (status != Z_OK && !(status == Z_BUF_ERROR && z.avail_out == 0 && made < size)) {
      break;  // corrupt, cut short (no input left), or more than `size`
    }
  }
  inflateEnd(&z);
  out->resize(made);
  // Input used up without Z_STREAM_END means the last stream was cut short, so the byte counts
  // alone would not do.
  return status == Z_STREAM_END && used == in_size && made == size;
}

}  // namespace

const char kSectionPastEnd[] = "cannot be read (does it lie past the end of the file?)";
const char kCorruptCompressedData[] =
    "is compressed, but its data are corrupt (they do not inflate to the size its header gives)";

// `bytes` must stand at its start, since the GNU branch opens a new reader at here() with the full
// size(). It is a copy, so the caller's reader does not move.
bool ReadCompressionHeader(ByteReader bytes, bool gnu, bool elf64, CompressionHeader* header,
                           std::string* problem) {
  // The GNU form stores neither field, so these values carry it through the checks both forms
  // share.
  uint32_t type = kCompressZlib;
  uint64_t alignment = 1;
  if (gnu) {
    static constexpr uint8_t kMagic[4] = {'Z', 'L', 'I', 'B'};
    bool magic = bytes.size() >= 4 && std::equal(kMagic, kMagic + 4, bytes.here());
    ByteReader size(bytes.here(), bytes.size(), true);  // big-endian in every file
    size.Skip(4);
    header->size = size.U64();
    if (!magic || !size.ok()) {
      *problem = "is named as compressed (.zdebug_) but does not begin with \"ZLIB\" and its size";
      return false;
    }
    header->data = size.offset();
  } else {
    type = bytes.U32();
    if (elf64) bytes.U32();  // ch_reserved
    header->size = bytes.Unsigned(elf64 ? 8 : 4);
    alignment = bytes.Unsigned(elf64 ? 8 : 4);
    if (!bytes.ok()) {
      *problem = "is compressed, but too short for its compression header";
      return false;
    }
    // 24 in a 64-bit file (4 + 4 + 8 + 8) and 12 in a 32-bit one (4 + 4 + 4).
    header->data = bytes.offset();
  }
  // Cannot wrap, as both branches have read their header within the span. Of the alignments tested
  // next, 0 passes like a power of two, while 12 fails because 12 & 11 is 8. The size limit allows
  // one byte's worth of slack: 10 bytes of data may claim up to 11352.
  uint64_t data = bytes.size() - header->data;
  if (type != kCompressZlib) {
    *problem = fmt::format(
        "is compressed by a method quorvental does not read (type {}; it reads zlib, 1)", type);
  } else if ((alignment & (alignment - 1)) != 0) {
    *problem =
        fmt::format("is compressed, and its header gives an invalid alignment ({})", alignment);
  } else if (header->size > kMostInflated) {
    *problem = fmt::format(
        "is compressed, and claims to inflate to {} bytes, more than quorvental reads of one "
        "section (1 GiB)",
        header->size);
  } else if (header->size > data * kMostInflatedPerByte + kMostInflatedPerByte) {
    *problem = fmt::format(
        "is compressed, and claims to inflate to {} bytes, more than its {} bytes of data can give",
        header->size, data);
  } else {
    return true;
  }
  return false;
}

// Returns false so that a caller can set the message and leave in one statement. The message uses
// path_, which Parse sets before it reads the tables.
bool ElfImage::Refuse(std::string_view why, std::string* error) const {
  *error = fmt::format("{}: cannot read the program: {}", path_, why);
  return false;
}

bool ElfImage::Open(const std::string& path, std::string* error) {
  path_ = path;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = fmt::format("{}: cannot open the program", path);
    return false;
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  if (in.bad()) {
    *error = fmt::format("{}: cannot open the program", path);
    return false;
  }
  return Parse(std::move(bytes), path, error);
}

bool ElfImage::Parse(std::vector<uint8_t> bytes, const std::string& path, std::string* error) {
  path_ = path;
  bytes_ = std::move(bytes);
  static constexpr uint8_t kMagic[4] = {0x7f, 'E', 'L', 'F'};
  // The length test comes first so that bytes 4 (1 for 32-bit, 2 for 64-bit) and 5 (1 for
  // little-endian, 2 for big-endian) exist when they are looked at.
  if (bytes_.size() < 16 || !std::equal(kMagic, kMagic + 4, bytes_.begin()) ||
      (bytes_[4] != 1 && bytes_[4] != 2) || (bytes_[5] != 1 && bytes_[5] != 2)) {
    *error = fmt::format("{}: not an ELF file", path);
    return false;
  }
  elf64_ = bytes_[4] == 2;
  big_endian_ = bytes_[5] == 2;
  ByteReader header(bytes_.data(), bytes_.size(), big_endian_);
  // Fields follow in file order, and those not kept are read only to step over them. Just the
  // entry point and the two table offsets change width with the class, so one sequence serves
  // both.
  header.Seek(16);
  type_ = header.U16();
  machine_ = header.U16();
  header.U32();  // e_version
  size_t word = elf64_ ? 8 : 4;
  header.Unsigned(word);  // e_entry
  uint64_t segments = header.Unsigned(word);
  uint64_t sections = header.Unsigned(word);
  header.U32();  // e_flags
  header.U16();  // e_ehsize
  uint16_t segment_size = header.U16();
  uint32_t segment_count = header.U16();
  uint16_t section_size = header.U16();
  uint32_t section_count = header.U16();
  uint32_t names = header.U16();
  if (!header.ok()) {
    *error = fmt::format("{}: not an ELF file", path);
    return false;
  }
  return ReadSections(sections, section_count, section_size, names, error) &&
         ReadSegments(segments, segment_count, segment_size, error);
}

bool ElfImage::ReadSections(uint64_t offset, uint32_t count, uint32_t entry_size, uint32_t names,
                            std::string* error) {
  if (offset == 0) return true;  // no section table
  size_t word = elf64_ ? 8 : 4;
  size_t wanted = elf64_ ? 64 : 40;
  // Larger entries are accepted, their extra bytes skipped by stepping entry_size at a time.
  // Refusing smaller ones also keeps the division below from having a zero divisor.
  if (entry_size < wanted) return Refuse("invalid section header size", error);
  ByteReader table(bytes_.data(), bytes_.size(), big_endian_);
  // Runs parallel to sections_, because names can be looked up only once the name table's own
  // entry has been read.
  std::vector<uint32_t> name_offsets;
  auto read_entry = [&](uint64_t index) {
    ElfSection section;
    table.Seek(offset + index * entry_size);
    name_offsets.push_back(table.U32());
    section.type = table.U32();
    section.flags = table.Unsigned(word);
    section.address = table.Unsigned(word);
    section.offset = table.Unsigned(word);
    section.size = table.Unsigned(word);
    section.link = table.U32();
    table.U32();           // sh_info
    table.Unsigned(word);  // sh_addralign
    section.entry_size = table.Unsigned(word);
    sections_.push_back(section);
    return table.ok();
  };
  // Past 0xff00 sections, the first entry holds the count and the name
  // table's index.
  if (offset >= bytes_.size() || !read_entry(0)) return Refuse("invalid section header", error);
  // If that size is 0 as well, the table keeps just its first entry.
  if (count == 0) count = static_cast<uint32_t>(sections_[0].size);
  if (names == 0xffff) names = sections_[0].link;
  // Dividing the room left avoids a product, and bounds what is allocated by the file's size: 1000
  // bytes at 64 each allow 15 entries.
  if (count > (bytes_.size() - offset) / entry_size) {
    return Refuse("invalid section header", error);
  }
  for (uint32_t i = 1; i < count; ++i) {
    if (!read_entry(i)) return Refuse("invalid section header", error);
  }
  // A section past the end does not refuse the file; it is flagged here and Read then gives no
  // bytes for it. Subtracting avoids a sum that could wrap: in a file of 1000 bytes, offset 900
  // with size 100 fits and 101 does not.
  for (ElfSection& section : sections_) {
    section.in_file =
        section.type == kSectionNobits ||
        (section.offset <= bytes_.size() && section.size <= bytes_.size() - section.offset);
  }
  if (names == 0 || names >= sections_.size()) return true;  // sections without names
  ByteReader strings = Read(sections_[names]);
  for (size_t i = 0; i < sections_.size(); ++i) {
    // A fresh copy for each name, since one failed Seek or CString would make every later read of
    // the same reader fail.
    ByteReader at = strings;  // a name outside its table, as libelf, names nothing
    if (at.Seek(name_offsets[i])) sections_[i].name = std::string(at.CString());
  }
  return true;
}

bool ElfImage::ReadSegments(uint64_t offset, uint32_t count, uint32_t entry_size,
                            std::string* error) {
  if (offset == 0 || count == 0) return true;
  size_t wanted = elf64_ ? 56 : 32;
  // The entry size is tested first, so the division never sees zero, and the offset before it is
  // subtracted.
  if (entry_size < wanted || offset > bytes_.size() ||
      count > (bytes_.size() - offset) / entry_size) {
    return Refuse("invalid program header", error);
  }
  ByteReader table(bytes_.data(), bytes_.size(), big_endian_);
  for (uint32_t i = 0; i < count; ++i) {
    table.Seek(offset + uint64_t{i} * entry_size);
    uint32_t type = table.U32();
    if (elf64_) table.U32();         // p_flags comes second in ELF64
    table.Unsigned(elf64_ ? 8 : 4);  // p_offset
    uint64_t address = table.Unsigned(elf64_ ? 8 : 4);
    if (!table.ok()) return Refuse("invalid program header", error);
    // The optional is tested rather than a starting value, because 0 is itself a possible lowest
    // address.
    if (type == kSegmentLoad && (!lowest_load_ || address < *lowest_load_)) lowest_load_ = address;
  }
  return true;
}

const ElfSection* ElfImage::Find(std::string_view name) const {
  for (const ElfSection& section : sections_) {
    if (section.name == name) return &section;
  }
  return nullptr;
}

// Relies on in_file as its bounds check, so `section` must come from this image's own table.
ByteReader ElfImage::Read(const ElfSection& section) const {
  if (section.type == kSectionNobits || !section.in_file) {
    return ByteReader(bytes_.data(), 0, big_endian_);
  }
  return ByteReader(bytes_.data() + section.offset, static_cast<size_t>(section.size), big_endian_);
}

Compression CompressionOf(uint64_t flags, std::string_view name) {
  if (flags & kSectionCompressed) return Compression::kElf;
  return name.starts_with(".zdebug_") ? Compression::kGnu : Compression::kNone;
}

std::string_view UnendedStringsProblem(const uint8_t* data, size_t size) {
  // The last byte is enough: if it is zero, a string starting anywhere before it ends there at the
  // latest.
  return size > 0 && data[size - 1] != 0 ? "does not end its last string" : "";
}

bool ElfImage::Contents(const ElfSection& section, SectionContents* contents,
                        std::string* problem) const {
  ByteReader bytes = Read(section);
  contents->big_endian_ = big_endian_;
  contents->inflated_.clear();
  Compression compression = CompressionOf(section.flags, section.name);
  // An uncompressed section past the end of the file succeeds here with empty contents; only a
  // compressed one is reported as a problem.
  if (compression == Compression::kNone || section.type == kSectionNobits) {
    contents->data_ = bytes.here();
    contents->size_ = bytes.size();
    return true;
  }
  if (!section.in_file) {
    *problem = kSectionPastEnd;
    return false;
  }
  CompressionHeader header;
  if (!ReadCompressionHeader(bytes, compression == Compression::kGnu, elf64_, &header, problem)) {
    return false;
  }
  // The header check has capped the size at 1 GiB, so the cast loses nothing.
  if (!InflateStreams(bytes.here() + header.data, bytes.size() - header.data,
                      static_cast<size_t>(header.size), &contents->inflated_)) {
    *problem = kCorruptCompressedData;
    return false;
  }
  // Taken only after inflating, since the vector may move its bytes each time it grows.
  contents->data_ = contents->inflated_.data();
  contents->size_ = contents->inflated_.size();
  return true;
}

// Appends to `symbols` without clearing it, and a failure midway leaves those already added.
bool ElfImage::Symbols(const ElfSection& table, std::vector<ElfSymbol>* symbols,
                       std::string* error) const {
  size_t wanted = elf64_ ? 24 : 16;
  if (table.entry_size < wanted) return Refuse("invalid symbol table entry size", error);
  if (table.link >= sections_.size()) return Refuse("invalid symbol string table", error);
  ByteReader entries = Read(table);
  ByteReader strings = Read(sections_[table.link]);
  // What the file holds of the table (nothing of one past its end).
  uint64_t count = entries.size() / table.entry_size;
  symbols->reserve(static_cast<size_t>(count));
  for (uint64_t i = 0; i < count; ++i) {
    entries.Seek(i * table.entry_size);
    ElfSymbol symbol;
    uint32_t name = entries.U32();
    // The 64-bit layout puts info and section ahead of value and size, the 32-bit one after them.
    if (elf64_) {
      symbol.info = entries.U8();
      entries.U8();  // st_other
      symbol.section = entries.U16();
      symbol.value = entries.U64();
      symbol.size = entries.U64();
    } else {
      symbol.value = entries.U32();
      symbol.size = entries.U32();
      symbol.info = entries.U8();
      entries.U8();
      symbol.section = entries.U16();
    }
    if (!entries.ok()) return Refuse("invalid symbol table", error);
    ByteReader at = strings;
    // A name outside its table, as libelf, names nothing.
    if (at.Seek(name)) symbol.name = at.CString();
    symbols->push_back(symbol);
  }
  return true;
}

}  // namespace qv::cli
