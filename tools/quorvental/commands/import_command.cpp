// quorvental import: a tracer's log of every instruction a program ran, as a
// capture file of 13-byte records (one per instruction, its address as the
// value), which every analysis subcommand reads as it reads a packet capture.
#include <fmt/format.h>
#include <quorvental/quorvental_c.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "capture_file/capture_file.h"
#include "commands/command.h"
#include "imports/tracer_log.h"
#include "outputs/output_file.h"
#include "platform/system.h"
#include "program/module_files.h"
#include "program/module_map.h"
#include "util/report.h"

namespace qv::cli {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kReadBytes = 1 << 20;
constexpr size_t kRecordsPerWrite = (1 << 20) / QV_RECORD_SIZE;
constexpr auto kProgressInterval = std::chrono::milliseconds(250);
// The most records a capture file holds: its length stays within 2^32 - 1
// bytes (docs/file-format.md), which keeps the last index below 2^31 too.
constexpr uint64_t kMostImported = (uint64_t{UINT32_MAX} - QV_FILE_HEADER_SIZE) / QV_RECORD_SIZE;

struct ImportOptions {
  std::string from;
  std::string log;
  std::string output;
  bool quiet = false;
};

// One line on standard error, rewritten as the log is read.
class Progress {
 public:
  explicit Progress(bool shown) : shown_(shown) {}

  void Update(uint64_t bytes, uint64_t instructions) {
    Clock::time_point now = Clock::now();
    if (!shown_ || now - last_ < kProgressInterval) return;
    last_ = now;
    double seconds = std::chrono::duration<double>(now - start_).count();
    std::string line = fmt::format("\r{:>8.1f} MiB read  {:>12} instructions  {:>6.1f} s   ",
                                   bytes / 1048576.0, instructions, seconds);
    (void)std::fputs(line.c_str(), stderr);
    printed_ = true;
  }

  void Finish() {
    if (printed_) (void)std::fputs("\n", stderr);
  }

 private:
  bool shown_;
  Clock::time_point start_ = Clock::now();
  Clock::time_point last_ = Clock::now();
  bool printed_ = false;
};

// The records of the capture, written in large pieces after a fresh header
// that the end of the import replaces with the final one.
class RecordWriter {
 public:
  explicit RecordWriter(OutputFile& out) : out_(out) {
    records_.reserve(kRecordsPerWrite * QV_RECORD_SIZE);
    out_.Write(
        std::string_view(reinterpret_cast<const char*>(Header(0).data()), QV_FILE_HEADER_SIZE));
  }

  bool Add(uint64_t address, uint64_t line, std::string* error) {
    if (address > UINT32_MAX) {
      *error = fmt::format(
          "line {}: the address {:#x} is wider than 32 bits, and a capture's records hold 32-bit "
          "addresses",
          line, address);
      return false;
    }
    if (count_ == kMostImported) {
      *error = fmt::format("the log has more than the {} instructions that a capture file holds",
                           kMostImported);
      return false;
    }
    size_t at = records_.size();
    records_.resize(at + QV_RECORD_SIZE);  // kind, extra and reserved stay 0
    for (int i = 0; i < 4; ++i) records_[at + i] = static_cast<uint8_t>(address >> (8 * i));
    ++count_;
    return records_.size() < kRecordsPerWrite * QV_RECORD_SIZE || Flush();
  }

  // The last records, then the header that counts them all.
  bool Finish() {
    return Flush() &&
           out_.Overwrite(0, std::string_view(reinterpret_cast<const char*>(Header(count_).data()),
                                              QV_FILE_HEADER_SIZE));
  }

  uint64_t count() const { return count_; }

 private:
  bool Flush() {
    bool wrote = out_.Write(
        std::string_view(reinterpret_cast<const char*>(records_.data()), records_.size()));
    records_.clear();
    return wrote;
  }

  // The header of a finished packet capture of `records` records.
  static std::array<uint8_t, QV_FILE_HEADER_SIZE> Header(uint64_t records) {
    qv_file_header header{};
    header.format = TRACE_FORMAT_PACKET;
    header.recordSize = QV_RECORD_SIZE;
    header.marker = QV_FILE_MARKER;
    header = FinalHeader(header, QV_FILE_HEADER_SIZE + records * QV_RECORD_SIZE, records);
    std::array<uint8_t, QV_FILE_HEADER_SIZE> bytes{};
    qv_file_encode_header(&header, bytes.data());
    return bytes;
  }

  OutputFile& out_;
  std::vector<uint8_t> records_;
  uint64_t count_ = 0;
};

// The map of the modules valgrind read (at -v -v -v), each placed by its
// file's executable sections; a module that cannot be placed is left out.
ModuleMap MapOfModules(const ValgrindModules& modules) {
  ModuleMap map;
  for (const LoadedModule& module : modules.modules()) {
    MapEntry entry;
    std::string error;
    if (!CodeEntryOfBias(module.path, module.bias, &entry, &error) ||
        !map.Add(std::move(entry), &error)) {
      Warn("{}; it is left out of the module map", error);
    }
  }
  return map;
}

// CAPTURE.maps, beside the capture, when the log named the modules.
bool WriteModuleMap(const ImportOptions& options, const ValgrindModules& modules,
                    std::string* error) {
  if (modules.modules().empty()) return true;
  ModuleMap map = MapOfModules(modules);
  OutputFile out;
  std::string path = options.output + ".maps";
  if (!out.Open(path, {options.log, options.output}, error)) return false;
  if (!out.Write(MapsText(map))) {
    *error = path + ": cannot write the module map";
    return false;
  }
  return out.Commit(error);
}

int RunImport(const ImportOptions& options) {
  if (options.output == "-") return UsageError("-o -: a capture is written to a file; name one");
  std::optional<Tracer> tracer = TracerNamed(options.from);
  std::string error;
  InputChannel input;
  if (!input.Open(options.log, &error)) return Fail("{}", error);
  OutputFile out;
  if (!out.Open(options.output, {options.log}, &error)) return Fail("{}", error);
  RecordWriter writer(out);
  TracerLogReader reader(*tracer, [&](uint64_t address, std::string* why) {
    return writer.Add(address, reader.lines(), why);
  });
  ValgrindModules modules;
  if (tracer == Tracer::kLackey) {
    reader.OnOtherLine([&](std::string_view line) { modules.Take(line); });
  }
  Progress progress(!options.quiet && StandardErrorIsTerminal());
  std::vector<uint8_t> buffer(kReadBytes);
  uint64_t bytes = 0;
  for (;;) {
    int64_t got = input.Read(buffer.data(), buffer.size(), &error);
    if (got < 0) return Fail("{}: {}", options.log, error);
    if (got == 0) break;
    bytes += static_cast<uint64_t>(got);
    std::string_view piece(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(got));
    if (!reader.Feed(piece, &error)) return progress.Finish(), Fail("{}: {}", options.log, error);
    progress.Update(bytes, reader.instructions());
  }
  progress.Finish();
  if (!reader.Finish(&error)) return Fail("{}: {}", options.log, error);
  if (!writer.Finish() || !out.Commit(&error)) {
    return Fail("{}", error.empty() ? options.output + ": cannot write the capture" : error);
  }
  if (!WriteModuleMap(options, modules, &error)) return Fail("{}", error);
  if (!options.quiet) {
    fmt::print("{}: {} from {} lines of the {} log\n", options.output,
               Counted(writer.count(), "record"), reader.lines(), TracerName(*tracer));
  }
  return kExitOk;
}

}  // namespace

CommandRun SetUpImport(CLI::App& c) {
  auto o = std::make_shared<ImportOptions>();
  c.description(
      "Turn a tracer's log of every instruction a program ran into a capture file, one record "
      "per instruction.");
  c.add_option("--from", o->from, "the tracer that wrote the log: lackey or qemu")
      ->required()
      ->check(CLI::IsMember({"lackey", "qemu"}));
  c.add_option("LOG", o->log, "the log, or - for standard input")->required();
  c.add_option("-o,--output", o->output, "capture file to write")->required();
  c.add_flag("-q,--quiet", o->quiet, "no progress line and no summary");
  c.footer(
      "lackey: valgrind --tool=lackey --trace-mem=yes --log-fd=9 PROGRAM 9>LOG. qemu: "
      "qemu-ARCH -singlestep -d exec,nochain -D LOG PROGRAM. The records hold 32-bit addresses; "
      "a log with wider ones is refused. With valgrind's -v -v -v, the modules it read (the "
      "program, its interpreter and libraries) are written beside the capture as CAPTURE.maps, "
      "in the form of /proc/PID/maps, which the analysis reads. A log that is not of the tracer, "
      "or is cut off, is "
      "refused, and no capture file is left.");
  return [o] { return RunImport(*o); };
}

}  // namespace qv::cli
