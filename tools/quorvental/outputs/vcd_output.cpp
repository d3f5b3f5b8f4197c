// export --vcd: a capture's records as a Value Change Dump for waveform
// viewers, one time step per record (the record's index), each field a signal
// that changes when the field does.
#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "outputs/exporter.h"
#include "outputs/output_table.h"
#include "util/formats.h"

namespace qv::cli {
namespace {

constexpr const char* kBitsFlag = "--bits";
constexpr ExportOption kVcdOptions[] = {
    {kBitsFlag, "every bit a signal of its own, for viewers that read no vectors",
     ExportOption::Type::kFlag}};

// A field is a run of bits of the record, counted little-endian from bit 0 of
// its first byte: a decoded record's value, kind and extra, or a raw record
// whole.
struct Field {
  std::string name;
  uint32_t first_bit;
  uint32_t width;
};

// --bits makes a signal of every bit, each with its name and identifier in
// the header and a line per change: past this many (raw records of 512
// bytes) the header alone would run to megabytes and no viewer shows them.
constexpr uint64_t kMostBitSignals = 4096;

struct Signal {
  std::string name;
  std::string id;
  uint32_t first_bit;
  uint32_t width;
};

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
  do {
    id += static_cast<char>(kFirst + index % kCount);
    index /= kCount;
  } while (index > 0);
  return id;
}

std::vector<Field> RecordFields(bool decoded, uint32_t record_size) {
  if (decoded) return {{"value", 0, 32}, {"kind", 32, 8}, {"extra", 40, 32}};
  return {{"record", 0, 8 * record_size}};
}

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

class VcdExporter final : public Exporter {
 public:
  explicit VcdExporter(bool bits) : bits_(bits) {}

  std::string Refusal(const ExportSubject& subject) const override {
    uint64_t bits = 0;
    for (const Field& f : RecordFields(subject.decoded, subject.record_size)) bits += f.width;
    if (!bits_ || bits <= kMostBitSignals) return {};
    return fmt::format(
        "--bits would make {} signals of records of {} bytes, more than the {} a viewer can "
        "show; export without --bits for one signal per record",
        bits, subject.record_size, kMostBitSignals);
  }

  void Begin(const ExportSubject& subject) override {
    signals_ = Signals(RecordFields(subject.decoded, subject.record_size), bits_);
    previous_.assign(subject.record_size, 0);
    end_time_ = subject.first + subject.count;
    std::string comment = subject.count == 0
                              ? fmt::format("no records of {}", subject.file)
                              : fmt::format("records {} to {} of {} (format {})", subject.first,
                                            subject.first + subject.count - 1, subject.file,
                                            FormatName(subject.format));
    auto out = std::back_inserter(text_);
    fmt::format_to(out, "$comment {} $end\n$version quorvental export $end\n", comment);
    fmt::format_to(out, "$timescale 1 ns $end\n$scope module trace $end\n");
    for (const Signal& s : signals_) {
      fmt::format_to(out, "$var wire {} {} {} $end\n", s.width, s.id, s.name);
    }
    fmt::format_to(out, "$upscope $end\n$enddefinitions $end\n");
  }

  void Record(uint64_t index, const uint8_t* record) override {
    fmt::format_to(std::back_inserter(text_), "#{}\n", index);
    if (first_) text_.append("$dumpvars\n");
    for (const Signal& s : signals_) {
      if (first_ || !SameBits(record, previous_.data(), s)) Value(record, s);
    }
    if (first_) text_.append("$end\n");
    std::copy(record, record + previous_.size(), previous_.begin());
    first_ = false;
  }

  // The time after the last record, so that it lasts a step as the others do.
  void End() override { fmt::format_to(std::back_inserter(text_), "#{}\n", end_time_); }

 private:
  void Value(const uint8_t* record, const Signal& s) {
    if (s.width == 1) {
      text_ += Bit(record, s.first_bit) ? '1' : '0';
    } else {
      // Binary, most significant bit first, without leading zeros.
      text_ += 'b';
      uint32_t top = s.width;
      while (top > 1 && !Bit(record, s.first_bit + top - 1)) --top;
      for (uint32_t i = top; i-- > 0;) text_ += Bit(record, s.first_bit + i) ? '1' : '0';
      text_ += ' ';
    }
    text_ += s.id;
    text_ += '\n';
  }

  bool bits_;
  std::vector<Signal> signals_;
  std::vector<uint8_t> previous_;
  uint64_t end_time_ = 0;
  bool first_ = true;
};

}  // namespace

std::span<const ExportOption> VcdOptions() {
  return kVcdOptions;
}

std::unique_ptr<Exporter> MakeVcdExporter(const ExportProgram&, const ExportValues& values) {
  return std::make_unique<VcdExporter>(values.Flag(kBitsFlag));
}

}  // namespace qv::cli
