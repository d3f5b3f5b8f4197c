// dump: the records of a capture file as text, CSV or JSON, a block at a time
// so that memory stays the same whatever the file's size.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "capture_file/capture_follower.h"
#include "capture_file/capture_reader.h"
#include "commands/command.h"
#include "commands/program_options.h"
#include "etm/etm_decode.h"
#include "etm/etm_text.h"
#include "itm/itm_options.h"
#include "itm/itm_text.h"
#include "outputs/output_table.h"
#include "platform/system.h"
#include "symbols/symbolizer.h"
#include "util/capture_lock.h"
#include "util/formats.h"
#include "util/option_checks.h"
#include "util/report.h"

namespace qv::cli {
namespace {

struct DumpOptions {
  std::string file;
  int64_t first = 0;
  std::optional<int64_t> count;
  const OutputKind* output = nullptr;  // text, CSV or JSON
  ProgramOptions program;              // whose symbols name the values
  bool lines = false;                  // a file:line column
  bool follow = false;
  double settle_seconds = 2;  // with --follow: a header-final file's quiet time that ends it
  TraceOptions trace;         // --trace itm: the packets the bytes hold
  bool binary = false;        // with --trace itm: 32 bytes a packet
};

// The records as the chosen output writes them, with the names of their
// values where a program gives them, sent to standard output a block at a time.
class RecordPrinter {
 public:
  // `symbols` null for no symbol column; with lines() also a line column.
  RecordPrinter(const OutputKind& output, bool decoded, uint32_t record_size,
                const Symbolizer* symbols)
      : decoded_(decoded),
        symbols_(symbols),
        writer_(output.records({decoded, record_size, symbols != nullptr,
                                symbols != nullptr && symbols->lines() != nullptr})) {}

  void Begin() { writer_->Begin(&buffer_); }

  void Record(uint64_t index, const uint8_t* record) {
    if (!decoded_) return writer_->Raw(index, record, &buffer_);
    DecodedRecord d{index, DecodeTraceRecord(record), std::nullopt, std::nullopt};
    if (symbols_) {
      d.symbol = symbols_->Describe(d.fields.value);
      if (symbols_->lines()) d.line = symbols_->DescribeLine(d.fields.value);
      ++printed_;
      if (d.symbol) ++named_;
    }
    writer_->Decoded(d, &buffer_);
  }

  void End() { writer_->End(&buffer_); }

  // Sends what the records made so far to standard output.
  bool Flush() {
    bool ok = std::fwrite(buffer_.data(), 1, buffer_.size(), stdout) == buffer_.size();
    buffer_.clear();
    return ok;
  }
  bool Full() const { return buffer_.size() >= kRecordBlockBytes; }

  // Decoded records printed with a program, and how many of their values a
  // function of it holds: none at all means a program other than the traced
  // one, or one loaded elsewhere.
  uint64_t named() const { return named_; }
  uint64_t with_symbols() const { return printed_; }

 private:
  bool decoded_;
  const Symbolizer* symbols_;
  std::unique_ptr<RecordWriter> writer_;
  uint64_t printed_ = 0, named_ = 0;
  std::string buffer_;
};

// Says so when a program named none of the values printed.
void WarnIfNoneNamed(const DumpOptions& options, const RecordPrinter& printer) {
  if (printer.with_symbols() == 0 || printer.named() > 0) return;
  Warn(
      "{}: none of the {} printed lie in a function of {}; is it the traced program (or was it "
      "loaded elsewhere: --load-base)?",
      options.file, Counted(printer.with_symbols(), "value"), *options.program.elf);
}

// The printer of the records `reader` (a CaptureReader or CaptureFollower)
// holds, as the options ask; Begin is printed.
template <class Reader>
std::unique_ptr<RecordPrinter> StartPrinter(const DumpOptions& options, const Reader& reader,
                                            const Symbolizer* symbols) {
  uint32_t size = reader.record_size();
  // Fields are read only from records that are as long as a decoded record.
  bool decoded = IsDecodedFormat(reader.format());
  if (decoded && size != RecordSizeOf(reader.format())) {
    Warn("{}: records of format {} are {} bytes, but the header says {}; showing their bytes",
         options.file, FormatName(reader.format()), RecordSizeOf(reader.format()), size);
    decoded = false;
  }
  if (options.program.elf && !decoded) {
    Warn("{}: its records have no value field to name; showing their bytes", options.file);
  }
  auto printer = std::make_unique<RecordPrinter>(*options.output, decoded, size, symbols);
  printer->Begin();
  return printer;
}

// Prints `count` records from `first`, flushing whenever the printer's buffer
// fills; false when a read failed or a flush did, `written` false for the latter.
template <class Reader>
bool PrintRecords(Reader& reader, RecordPrinter& printer, uint64_t first, uint64_t count,
                  bool* written, std::string* error) {
  return reader.ForEachRecord(first, count, error, [&](uint64_t index, const uint8_t* record) {
    printer.Record(index, record);
    if (printer.Full()) *written = printer.Flush();
    return *written;
  });
}

// --follow: the records from --first on as they reach the file, until the
// capture ends, --count are printed, or Ctrl-C. The printer starts with the
// first records, since only the header that a capture's start wrote names
// their format.
int RunFollow(const DumpOptions& options, const Symbolizer* symbols) {
  CatchInterrupt();
  FollowSettings settings;
  settings.settle = std::chrono::milliseconds(static_cast<int64_t>(options.settle_seconds * 1000));
  CaptureFollower follower(options.file, settings);
  CaptureFollower& reader = follower;
  std::unique_ptr<RecordPrinter> printer;
  uint64_t next = static_cast<uint64_t>(options.first);
  uint64_t end = options.count ? next + static_cast<uint64_t>(*options.count) : UINT64_MAX;
  std::string error;
  bool written = true;
  CaptureFollower::Event event = CaptureFollower::Event::kRecords;
  while (next < end && event == CaptureFollower::Event::kRecords) {
    event = follower.Wait(next, &error);
    if (event == CaptureFollower::Event::kFailed) break;
    uint64_t until = std::min(reader.available(), end);
    if (until <= next) continue;
    if (!printer) printer = StartPrinter(options, reader, symbols);
    if (!PrintRecords(reader, *printer, next, until - next, &written, &error)) {
      event = CaptureFollower::Event::kFailed;
      break;
    }
    next = until;
    // What arrived is seen at once, also through a pipe.
    if (!printer->Flush() || std::fflush(stdout) != 0) written = false;
    if (!written) break;
  }
  if (event == CaptureFollower::Event::kUnfinished) Warn("{}", error);
  bool ended =
      event == CaptureFollower::Event::kEnded || event == CaptureFollower::Event::kUnfinished;
  if (ended && reader.available() < next) {
    Warn("{}: the capture ended with {}, before record {} that --first asks for", options.file,
         Counted(reader.available(), "record"), next);
  }
  // A file that cannot be followed from the start gets its message alone.
  if (!printer && event == CaptureFollower::Event::kFailed) return Fail("{}", error);
  if (!printer) printer = StartPrinter(options, reader, symbols);
  if (event != CaptureFollower::Event::kFailed) printer->End();
  if (!written || !printer->Flush() || std::fflush(stdout) != 0) {
    return Fail("{}", kCannotWriteOutput);
  }
  if (event == CaptureFollower::Event::kFailed) return Fail("{}", error);
  return kExitOk;
}

// dump --trace itm: every packet, a line each, with --first and --count
// counting packets.
int RunItmDump(const DumpOptions& options) {
  bool json = std::string(options.output->name) == "json";
  if ((!json && options.output->flag != nullptr) || (json && options.binary)) {
    return UsageError("dump --trace itm prints text, --json or --binary");
  }
  if (options.binary) WriteBinaryOutput();
  uint64_t first = static_cast<uint64_t>(options.first), seen = 0;
  uint64_t end = options.count ? first + static_cast<uint64_t>(*options.count) : UINT64_MAX;
  std::string text, error;
  bool written = true;
  auto visit = [&](std::span<const ItmPacket> packets) {
    for (const ItmPacket& p : packets) {
      if (seen >= end) break;
      if (seen++ < first) continue;
      if (options.binary) {
        AppendPacketBinary(p, &text);
      } else {
        json ? AppendPacketJson(p, &text) : AppendPacketText(p, &text);
      }
    }
    written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    text.clear();
    if (!written) error = kCannotWriteOutput;
    return written && seen < end;
  };
  ItmSource source = options.trace.Source(options.file);
  ItmSummary summary;
  if (!ReadItm(source, visit, &summary, &error) && !(written && seen >= end)) {
    return Fail("{}", error);
  }
  WarnOfItmSummary(source, summary);
  return kExitOk;
}

// dump --trace etm: the snapshot's sources first, then every element of the
// decode, a JSON object a line; --first and --count count elements.
int RunEtmDump(const DumpOptions& options) {
  if (std::string(options.output->name) != "json" || options.binary) {
    return UsageError("dump --trace etm prints --json");
  }
  if (options.trace.snapshot.empty() || !options.file.empty()) {
    return UsageError("dump --trace etm reads a snapshot directory: --snapshot DIR, and no FILE");
  }
  Snapshot snapshot;
  std::string error, text;
  if (!LoadSnapshot(options.trace.snapshot, &snapshot, &error)) return Fail("{}", error);
  std::optional<uint8_t> only;
  if (options.trace.id) only = static_cast<uint8_t>(*options.trace.id);
  for (const TraceSource& source : snapshot.sources)
    if (!only || source.trace_id == *only) AppendSourceJson(source, &text);
  uint64_t first = static_cast<uint64_t>(options.first), seen = 0;
  uint64_t end = options.count ? first + static_cast<uint64_t>(*options.count) : UINT64_MAX;
  bool written = true;
  auto flush = [&] {
    written = written && std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    text.clear();
    return written;
  };
  auto visit = [&](const EtmElement& element) {
    if (seen >= end) return false;
    if (seen++ >= first) AppendEtmJson(element, &text);
    return text.size() < kRecordBlockBytes || flush();
  };
  EtmSummary summary;
  bool decoded = DecodeSnapshot(snapshot, only, visit, &summary, &error);
  if (!flush()) return Fail("{}", kCannotWriteOutput);
  if (!decoded) return Fail("{}", error);
  WarnOfEtmSummary(snapshot, summary);
  return kExitOk;
}

int RunDump(const DumpOptions& options) {
  if (options.trace.etm()) return RunEtmDump(options);
  if (options.file.empty()) return UsageError("dump needs a capture FILE");
  if (options.trace.itm()) return RunItmDump(options);
  std::string error;
  std::unique_ptr<Symbolizer> symbols;
  ProgramParts parts = options.lines ? ProgramParts::kFunctionsAndLines : ProgramParts::kFunctions;
  if (options.program.elf && !(symbols = LoadProgramSymbols(options.program, parts, &error))) {
    return Fail("{}", error);
  }
  if (options.follow) return RunFollow(options, symbols.get());
  CaptureReader reader;
  RecordRange range;
  if (!reader.OpenRecords(options.file, &error) ||
      !reader.SelectRange(options.first, options.count, &range, &error)) {
    return Fail("{}", error);
  }

  std::unique_ptr<RecordPrinter> started = StartPrinter(options, reader, symbols.get());
  RecordPrinter& printer = *started;
  bool written = true;
  bool read = PrintRecords(reader, printer, range.first, range.count, &written, &error);
  if (read) printer.End();
  // What was printed before a failed read goes out too.
  if (!written || !printer.Flush()) return Fail("{}", kCannotWriteOutput);
  if (!read) return Fail("{}", error);
  WarnIfNoneNamed(options, printer);
  return kExitOk;
}

}  // namespace

CommandRun SetUpDump(CLI::App& c) {
  auto o = std::make_shared<DumpOptions>();
  c.description("Print the records of a capture file.");
  c.add_option("FILE", o->file, "capture file (none with --trace etm --snapshot DIR)");
  AddRangeOptions(c, o->first, o->count);
  AddOutputFlags(c, Shown::kRecords, &o->output);
  CLI::Option* elf = AddElfOption(c, o->program, "name the values (function+0xOFFSET)");
  AddLinesOption(c, o->lines, elf, "add each value's source line (file:line)");
  AddTraceOptions(c, &o->trace, /*itm_only=*/false, /*with_etm=*/true);
  c.add_flag("--binary", o->binary,
             "with --trace itm: each packet in 32 bytes (what Python's quorvental.read_itm reads)")
      ->needs("--trace");
  CLI::Option* follow = c.add_flag(
      "-f,--follow", o->follow,
      "print records as a capture writes them, until it ends (its lock is free and its header "
      "final) or Ctrl-C");
  c.add_option("--settle", o->settle_seconds,
               "with --follow: end, saying the capture did not finish, once no capture holds the "
               "file and it has stood still for this many seconds with a header that is not "
               "final (a capture that crashed; default 2)")
      ->transform(FiniteNumber("a time in seconds", 0, 86400))
      ->needs(follow);
  return [o] { return RunDump(*o); };
}

}  // namespace qv::cli
