// quorvental: capture trace data through the library and look at capture
// files without writing a host program.
#include <fmt/format.h>
#include <quorvental/quorvental.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>

#include "cli.h"
#include "lines_cli.h"
#include "symbols.h"

namespace qv::cli {
namespace {

constexpr std::array<std::pair<const char*, int32_t>, 4> kFormatNames = {{
    {"raw", TRACE_FORMAT_RAW},
    {"serial", TRACE_FORMAT_SERIAL},
    {"packet", TRACE_FORMAT_PACKET},
    {"packet-ext", TRACE_FORMAT_PACKET_EXT},
}};

std::string LibraryVersion() {
  ClassQuorvental stream(0, nullptr, 13, nullptr);
  std::array<char, 64> text{};
  stream.GetVersion(text.data());
  return text.data();
}

std::optional<int32_t> FormatByName(const std::string& text) {
  for (const auto& [name, code] : kFormatNames) {
    if (text == name) return code;
  }
  return std::nullopt;
}

CLI::Validator FormatValidator(bool decoded_only) {
  return CLI::Validator(
      [decoded_only](std::string& text) -> std::string {
        if (decoded_only) {
          std::optional<int32_t> code = FormatByName(text);
          if (code && IsDecodedFormat(*code)) return {};
          return fmt::format("{} is not a trace synth writes; give serial, packet or packet-ext",
                             text);
        }
        if (ParseFormat(text)) return {};
        return fmt::format("{} is not a format; give serial, packet, packet-ext, raw or a number",
                           text);
      },
      decoded_only ? "serial|packet|packet-ext" : "serial|packet|packet-ext|raw|CODE");
}

// A whole number in decimal, or in hexadecimal after 0x; nothing else, not
// even a sign, and nothing past 64 bits.
std::optional<uint64_t> ParseWhole(const std::string& text) {
  bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const char* begin = text.data() + (hex ? 2 : 0);
  const char* end = text.data() + text.size();
  uint64_t value = 0;
  auto [stop, error] = std::from_chars(begin, end, value, hex ? 16 : 10);
  if (begin == end || stop != end || error != std::errc()) return std::nullopt;
  return value;
}

// Checks a number against [min, max] and hands it on as plain decimal: CLI11
// itself would read a leading 0 as octal (010 as 8) and put the largest value
// in place of one too large.
CLI::Validator WholeNumber(std::string what, uint64_t min, uint64_t max) {
  return CLI::Validator(
      [=](std::string& text) -> std::string {
        std::optional<uint64_t> value = ParseWhole(text);
        if (!value || *value < min || *value > max) {
          return fmt::format("{} is not {}; give a whole number from {} to {}", text, what, min,
                             max);
        }
        text = std::to_string(*value);
        return {};
      },
      fmt::format("{} to {}", min, max));
}

// Digits only, so that -1 or a typo is named as such, and no more than the
// option holds, so that a number too large is not taken as another.
CLI::Validator RecordNumber(const char* what) {
  return CLI::Validator(
      [what](std::string& text) -> std::string {
        bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
        std::optional<uint64_t> value = digits ? ParseWhole(text) : std::nullopt;
        if (value && *value <= uint64_t{INT64_MAX}) {
          text = std::to_string(*value);
          return {};
        }
        if (digits) {
          return fmt::format("{} is too large for a record {}; give at most {}", text, what,
                             INT64_MAX);
        }
        return fmt::format("{} is not a record {}; give a whole number, 0 or more", text, what);
      },
      "NUMBER");
}

void AddCapture(CLI::App& app, CaptureOptions& o) {
  CLI::App* c = app.add_subcommand(
      "capture", "Capture INPUT (a file, a named pipe, or standard input) into a capture file.");
  c->add_option("-o,--output", o.output, "capture file to write")->required();
  c->add_option("--format", o.format, "format of the input (default raw)")
      ->check(FormatValidator(false));
  c->add_option("--record-size", o.record_size, "bytes per record of a raw capture (default 13)")
      ->transform(WholeNumber("a record size", 1, 1u << 20))
      ->each([&o](const std::string&) { o.record_size_given = true; });
  c->add_flag("--new", o.new_file, "start a new file instead of appending to it");
  c->add_flag("--force", o.force,
              "append all the same to a capture file of another format or record size, or one "
              "whose header does not count its length");
  c->add_flag("-q,--quiet", o.quiet, "no progress and no summary");
  c->add_flag("--paced", o.paced,
              "pause 20 ms after every read, as a live source may want (by default the capture "
              "reads again at once while the input has data)");
  c->add_option("INPUT", o.input, "input to read; - or nothing for standard input");
  c->footer("Ctrl-C stops the capture; the file's header is final afterwards.");
}

void AddInfo(CLI::App& app, InfoOptions& o) {
  CLI::App* c = app.add_subcommand("info", "Show a capture file's header and whether it holds up.");
  c->add_option("FILE", o.file, "capture file")->required();
  c->add_flag("--json", o.json, "print JSON");
  c->footer("Exit status 0 when the file is consistent, 1 when it is not or cannot be read.");
}

// --elf PROGRAM and --load-base ADDRESS; a build without libelf keeps the
// options to say why it cannot.
template <class Program>
CLI::Option* AddElfOption(CLI::App* c, Program& elf, std::optional<uint64_t>& load_base,
                          const char* what) {
  std::string unavailable = SymbolTable::Available() ? "" : " (not available in this build)";
  CLI::Option* option = c->add_option(
      "--elf", elf, fmt::format("ELF program whose function symbols {}{}", what, unavailable));
  c->add_option("--load-base", load_base,
                "address the program's first loadable segment was loaded at, for a "
                "position-independent program or a shared object" +
                    unavailable)
      ->transform(WholeNumber("an address", 0, UINT64_MAX))
      ->needs(option);
  return option;
}

// --lines, which needs the program's line table as well.
void AddLinesOption(CLI::App* c, bool& lines, CLI::Option* elf, const char* what) {
  std::string unavailable = LineTable::Available() ? "" : " (not available in this build)";
  c->add_flag("--lines", lines, fmt::format("{} (from --elf's line table){}", what, unavailable))
      ->needs(elf);
}

void AddDump(CLI::App& app, DumpOptions& o) {
  CLI::App* c = app.add_subcommand("dump", "Print the records of a capture file.");
  c->add_option("FILE", o.file, "capture file")->required();
  c->add_option("--first", o.first, "index of the first record (default 0)")
      ->transform(RecordNumber("index"));
  c->add_option("--count", o.count, "number of records (default all)")
      ->transform(RecordNumber("count"));
  CLI::Option* csv = c->add_flag("--csv", o.csv, "print CSV");
  c->add_flag("--json", o.json, "print JSON")->excludes(csv);
  CLI::Option* elf = AddElfOption(c, o.elf, o.load_base, "name the values (function+0xOFFSET)");
  AddLinesOption(c, o.lines, elf, "add each value's source line (file:line)");
}

void AddRecover(CLI::App& app, RecoverOptions& o) {
  CLI::App* c = app.add_subcommand(
      "recover", "Rewrite the header of a capture that never finished from the file's length.");
  c->add_option("FILE", o.file, "capture file")->required();
  c->add_flag("--force", o.force, "rewrite a header that no capture wrote");
  c->add_option("--record-size", o.record_size, "count in records of this size")
      ->transform(WholeNumber("a record size", 1, 1u << 20));
  c->add_option("--format", o.format, "set the format field too")->check(FormatValidator(false));
  c->add_flag("--trim", o.trim, "cut off the bytes behind the last whole record");
  c->footer(
      "Only the 32 header bytes are written, and with --trim the partial record at the end is "
      "cut off; whole records are never touched. The exit status is 1 when a partial record of "
      "a decoded format remains.");
}

void AddSynth(CLI::App& app, SynthOptions& o) {
  CLI::App* c = app.add_subcommand("synth", "Write the synthetic trace of a plausible program.");
  c->add_option("--format", o.format, "format of the trace")
      ->required()
      ->check(FormatValidator(true));
  c->add_option("-o,--output", o.output, "file to write")->required();
  c->add_option("--records", o.records, "records the trace decodes to (default 1000)")
      ->transform(WholeNumber("a record count", 1, 100000000));
  c->add_option("--seed", o.seed, "seed of the generator (default 1)")
      ->transform(WholeNumber("a seed", 0, UINT64_MAX));
}

void AddPlot(CLI::App& app, PlotOptions& o) {
  CLI::App* c =
      app.add_subcommand("plot", "Draw a capture file's record values against their index as SVG.");
  c->add_option("FILE", o.file, "capture file")->required();
  c->add_option("-o,--output", o.output, "SVG file to write")->required();
  c->add_option("--points", o.points, "most points drawn (default 3000)")
      ->transform(WholeNumber("a number of points", 2, 100000));
  AddElfOption(c, o.elf, o.load_base, "label the value axis");
}

void AddProfile(CLI::App& app, ProfileOptions& o) {
  CLI::App* c = app.add_subcommand(
      "profile", "Count a capture's records per function, or per address range, most first.");
  c->add_option("FILE", o.file, "capture file")->required();
  CLI::Option* elf = AddElfOption(c, o.elf, o.load_base, "group the values");
  AddLinesOption(c, o.lines, elf, "count per source line, with the function of each");
  c->add_option("--top", o.top, "rows shown (default 20; 0 for all)")
      ->transform(WholeNumber("a number of rows", 0, UINT32_MAX));
  c->add_option("--range", o.range_size,
                "bytes of address per row for values no function holds (default 256)")
      ->transform(WholeNumber("a number of bytes", 1, uint64_t{1} << 32));
  c->add_flag("--json", o.json, "print JSON");
}

void AddExport(CLI::App& app, ExportOptions& o) {
  CLI::App* c = app.add_subcommand(
      "export", "Write a capture's records for a waveform viewer, one time step per record.");
  c->add_option("FILE", o.file, "capture file")->required();
  CLI::Option* vcd = c->add_flag("--vcd", o.vcd, "a Value Change Dump");
  CLI::Option* callgrind = c->add_flag(
      "--callgrind", o.callgrind,
      "a callgrind profile (for callgrind_annotate, KCacheGrind): records per function and "
      "source line of --elf, as self cost");
  vcd->excludes(callgrind);
  c->add_option("-o,--output", o.output, "file to write")->required();
  callgrind->needs(
      AddElfOption(c, o.elf, o.load_base, "and line table the profile counts by (--callgrind)"));
  c->add_option("--first", o.first, "index of the first record (default 0)")
      ->transform(RecordNumber("index"));
  c->add_option("--count", o.count, "number of records (default all)")
      ->transform(RecordNumber("count"));
  c->add_flag("--bits", o.bits, "every bit a signal of its own, for viewers that read no vectors");
  c->footer(
      "Give --vcd or --callgrind. VCD signals: value (32 bits), kind (8) and extra (32) of "
      "decoded records; record (all its bytes, the first lowest) of raw ones. The time of a "
      "record is its index. The callgrind profile has no calls: a trace does not say which "
      "jumps were calls.");
}

void AddCoverage(CLI::App& app, CoverageOptions& o) {
  CLI::App* c = app.add_subcommand(
      "coverage", "Write an lcov tracefile of the source lines whose code a trace ran.");
  c->add_option("FILE", o.files, "capture files; their records add up")->required();
  AddElfOption(c, o.program.elf, o.program.load_base, "and line table the trace ran")->required();
  c->add_option("-o,--output", o.output, "tracefile to write (FILE.info)")->required();
  c->footer(
      "Every source line with code gets the records whose value lies in its code (0 for code "
      "that never ran), every function the records in it. genhtml renders the file as HTML.");
}

void AddAnnotate(CLI::App& app, AnnotateOptions& o) {
  CLI::App* c = app.add_subcommand(
      "annotate", "Show a function's source lines with the records of each and their share.");
  c->add_option("FILE", o.file, "capture file")->required();
  c->add_option("FUNCTION", o.function, "function, named as profile --elf names it")->required();
  AddElfOption(c, o.program.elf, o.program.load_base, "and line table the trace ran")->required();
  c->add_option("--source-dir", o.source_dir,
                "folder of the sources, where the program's paths to them do not resolve");
  c->footer("Without the source file, each line's address ranges take its place.");
}

// CLI11 says only "A subcommand is required" for a missing or unknown one.
std::optional<std::string> SubcommandProblem(CLI::App& app, int argc, char** argv) {
  std::vector<std::string> names;
  for (const CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; }))
    names.push_back(sub->get_name());
  std::string list = fmt::format("{}", fmt::join(names, ", "));
  if (argc < 2) return fmt::format("give a subcommand: {}", list);
  std::string word = argv[1];
  if (word == "-h" || word == "--help" || word == "--version") return std::nullopt;
  if (std::find(names.begin(), names.end(), word) != names.end()) return std::nullopt;
  if (word.starts_with('-'))
    return fmt::format("{}: no such option; give a subcommand: {}", word, list);
  return fmt::format("{}: no such subcommand; give one of {}", word, list);
}

}  // namespace

void WarnOfUnnamedFormat(int32_t format) {
  if (format == TRACE_FORMAT_RAW || IsDecodedFormat(format)) return;
  Warn(
      "format {} is none of raw (0), serial (1), packet (2) or packet-ext (3): the input is "
      "taken as raw bytes and {} is kept in the header",
      format, format);
}

std::optional<int32_t> ParseFormat(const std::string& text) {
  if (std::optional<int32_t> code = FormatByName(text)) return code;
  try {
    size_t used = 0;
    long long code = std::stoll(text, &used, 0);
    if (used == text.size() && code >= INT32_MIN && code <= INT32_MAX) {
      return static_cast<int32_t>(code);
    }
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

std::string FormatName(int32_t format) {
  for (const auto& [name, code] : kFormatNames) {
    if (format == code) return name;
  }
  return "raw";
}

bool IsDecodedFormat(int32_t format) {
  return format == TRACE_FORMAT_SERIAL || format == TRACE_FORMAT_PACKET ||
         format == TRACE_FORMAT_PACKET_EXT;
}

int Main(int argc, char** argv) {
  CLI::App app("Capture trace data through Quorvental and look at capture files.", "quorvental");
  app.require_subcommand(1);
  app.set_version_flag("--version", LibraryVersion());
  CaptureOptions capture;
  InfoOptions info;
  DumpOptions dump;
  RecoverOptions recover;
  SynthOptions synth;
  PlotOptions plot;
  ProfileOptions profile;
  ExportOptions export_options;
  CoverageOptions coverage;
  AnnotateOptions annotate;
  AddCapture(app, capture);
  AddInfo(app, info);
  AddDump(app, dump);
  AddRecover(app, recover);
  AddSynth(app, synth);
  AddPlot(app, plot);
  AddProfile(app, profile);
  AddExport(app, export_options);
  AddCoverage(app, coverage);
  AddAnnotate(app, annotate);
  if (std::optional<std::string> problem = SubcommandProblem(app, argc, argv)) {
    fmt::print(stderr, "quorvental: {}\n", *problem);
    return kExitUsage;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    int status = app.exit(e);
    return status == 0 ? kExitOk : kExitUsage;
  }
  if (app.got_subcommand("capture")) return RunCapture(capture);
  if (app.got_subcommand("info")) return RunInfo(info);
  if (app.got_subcommand("dump")) return RunDump(dump);
  if (app.got_subcommand("recover")) return RunRecover(recover);
  if (app.got_subcommand("synth")) return RunSynth(synth);
  if (app.got_subcommand("profile")) return RunProfile(profile);
  if (app.got_subcommand("export")) return RunExport(export_options);
  if (app.got_subcommand("coverage")) return RunCoverage(coverage);
  if (app.got_subcommand("annotate")) return RunAnnotate(annotate);
  return RunPlot(plot);
}

}  // namespace qv::cli

int main(int argc, char** argv) {
  try {
    return qv::cli::Main(argc, argv);
  } catch (const std::exception& e) {
    return qv::cli::Fail("{}", e.what());
  }
}
