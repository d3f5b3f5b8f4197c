// export --vcd: a capture's records as a Value Change Dump for waveform
// viewers, one time step per record (the record's index), each field a signal
// that changes when the field does.
#include <fmt/format.h>

#include <cstdio>
#include <memory>

#include "cli.h"
#include "lines_cli.h"
#include "record_blocks.h"
#include "records.h"

namespace qv::cli {
namespace {

// A field is a run of bits of the record, counted little-endian from bit 0 of
// its first byte: a decoded record's value, kind and extra, or a raw record
// whole.
struct Field {
  std::string name;
  uint32_t first_bit;
  uint32_t width;
};

// One variable of the dump: a whole field or a single bit of one. The id stays empty until Signals
// has built the full list and numbers it.
struct Signal {
  std::string name;
  std::string id;
  uint32_t first_bit;
  uint32_t width;
};

// Bit 10 is bit 2 of byte 1, for example. Nothing checks the bound: bit must stay below 8 times
// the record size.
bool Bit(const uint8_t* record, uint32_t bit) {
  return (record[bit / 8] >> (bit % 8)) & 1;
}

bool SameBits(const uint8_t* a, const uint8_t* b, const Signal& s) {
  for (uint32_t i = s.first_bit; i < s.first_bit + s.width; ++i) {
    if (Bit(a, i) != Bit(b, i)) return false;
  }
  return true;
}

// Identifiers of VCD signals: printable characters, as short as they come.
std::string SignalId(size_t index) {
  constexpr size_t kFirst = '!', kCount = '~' - '!' + 1;
  std::string id;
  // Digits in base 94, lowest first: index 0 gives "!", 93 gives "~", and 94 takes two characters,
  // "!" and then a double quote. Testing after the body lets index 0 still get a character.
  do {
    id += static_cast<char>(kFirst + index % kCount);
    index /= kCount;
  } while (index > 0);
  return id;
}

std::vector<Field> RecordFields(bool decoded, uint32_t record_size) {
  // These fields end at bit 72, so bytes of the record after the ninth produce no signal.
  if (decoded) return {{"value", 0, 32}, {"kind", 32, 8}, {"extra", 40, 32}};
  return {{"record", 0, 8 * record_size}};
}

// With bits set, a field splits into one-bit signals such as value_0 to value_31; otherwise it
// stays one vector, named like "value [31:0]".
std::vector<Signal> Signals(const std::vector<Field>& fields, bool bits) {
  std::vector<Signal> signals;
  for (const Field& f : fields) {
    if (!bits) {
      signals.push_back({fmt::format("{} [{}:0]", f.name, f.width - 1), "", f.first_bit, f.width});
      continue;
    }
    for (uint32_t i = 0; i < f.width; ++i) {
      signals.push_back({fmt::format("{}_{}", f.name, i), "", f.first_bit + i, 1});
    }
  }
  for (size_t i = 0; i < signals.size(); ++i) signals[i].id = SignalId(i);
  return signals;
}

// Builds the dump as text in memory. Call Header, then Record in index order, then End; text
// reaches the file only through Flush. The FILE stays the caller's to close.
class VcdWriter {
 public:
  VcdWriter(std::FILE* out, std::vector<Signal> signals, uint32_t record_size)
      : out_(out), signals_(std::move(signals)), previous_(record_size) {}

  void Header(const std::string& comment) {
    auto out = std::back_inserter(text_);
    fmt::format_to(out, "$comment {} $end\n$version quorvental export $end\n", comment);
    fmt::format_to(out, "$timescale 1 ns $end\n$scope module trace $end\n");
    for (const Signal& s : signals_) {
      fmt::format_to(out, "$var wire {} {} {} $end\n", s.width, s.id, s.name);
    }
    fmt::format_to(out, "$upscope $end\n$enddefinitions $end\n");
  }

  void Record(uint64_t index, const uint8_t* record) {
    fmt::format_to(std::back_inserter(text_), "#{}\n", index);
    if (first_) text_.append("$dumpvars\n");
    for (const Signal& s : signals_) {
      // first_ is tested before the comparison because previous_ starts out as zeros: an all-zero
      // first record would otherwise leave the signals without initial values.
      if (first_ || !SameBits(record, previous_.data(), s)) Value(record, s);
    }
    if (first_) text_.append("$end\n");
    std::copy(record, record + previous_.size(), previous_.begin());
    first_ = false;
  }

  // The time after the last record, so that it lasts a step as the others do.
  void End(uint64_t time) { fmt::format_to(std::back_inserter(text_), "#{}\n", time); }

  // Drops the text even when the write falls short, so the caller has to remember a false result.
  bool Flush() {
    bool ok = std::fwrite(text_.data(), 1, text_.size(), out_) == text_.size();
    text_.clear();
    return ok;
  }
  bool Full() const { return text_.size() >= kRecordBlockBytes; }

 private:
  void Value(const uint8_t* record, const Signal& s) {
    if (s.width == 1) {
      text_ += Bit(record, s.first_bit) ? '1' : '0';
    } else {
      // Binary, most significant bit first, without leading zeros.
      text_ += 'b';
      // Stops at one digit: 5 in 32 bits comes out as b101, and 0 as b0.
      uint32_t top = s.width;
      while (top > 1 && !Bit(record, s.first_bit + top - 1)) --top;
      for (uint32_t i = top; i-- > 0;) text_ += Bit(record, s.first_bit + i) ? '1' : '0';
      text_ += ' ';
    }
    text_ += s.id;
    text_ += '\n';
  }

  std::FILE* out_;
  std::vector<Signal> signals_;
  std::vector<uint8_t> previous_;
  bool first_ = true;
  std::string text_;
};

}  // namespace

int RunExport(const ExportOptions& options) {
  if (options.callgrind) {
    return RunCallgrindExport({options.file, {*options.elf, options.load_base}, options.output});
  }
  if (!options.vcd) {
    fmt::print(stderr, "quorvental: give the format to write: --vcd or --callgrind\n");
    return kExitUsage;
  }
  RecordReader reader(options.file);
  std::string error;
  RecordRange range;
  // The range is opened before the output is created, since "wb" would empty an existing file even
  // if the capture then proved unreadable.
  if (!OpenRecordRange(options.file, reader, options.first, options.count, &range, &error)) {
    return Fail("{}", error);
  }
  uint64_t first = range.first, count = range.count;

  uint32_t size = reader.record_size();
  // A decoded format with another record size is exported as one raw field, without the fixed
  // offsets of RecordFields.
  bool decoded = IsDecodedFormat(reader.file().header.format) && size == kTraceRecordBytes;
  std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(options.output.c_str(), "wb"),
                                                          &std::fclose);
  if (!file) return Fail("{}: cannot create the file", options.output);
  VcdWriter vcd(file.get(), Signals(RecordFields(decoded, size), options.bits), size);
  // An empty range gets its own wording because first + count - 1 would wrap around when both are
  // 0.
  vcd.Header(count == 0
                 ? fmt::format("no records of {}", options.file)
                 : fmt::format("records {} to {} of {} (format {})", first, first + count - 1,
                               options.file, FormatName(reader.file().header.format)));
  bool written = true;
  bool read = ForEachRecord(reader, first, count, &error, [&](uint64_t index, const uint8_t* r) {
    vcd.Record(index, r);
    if (vcd.Full()) written = written && vcd.Flush();
    return written;
  });
  // Only a failed read returns here. After a failed write, written is false and control goes on to
  // the message about the output file.
  if (!read && written) return Fail("{}", error);
  vcd.End(first + count);
  written = written && vcd.Flush();
  // Closed by hand to check the result, as buffered data may fail to reach the file only now;
  // release() keeps the unique_ptr from closing it again. fclose stands first in the condition so
  // that it runs even after a failed write.
  if (std::fclose(file.release()) != 0 || !written) {
    return Fail("{}: cannot write the file", options.output);
  }
  fmt::print("{}: {} records exported\n", options.output, count);
  return kExitOk;
}

}  // namespace qv::cli
