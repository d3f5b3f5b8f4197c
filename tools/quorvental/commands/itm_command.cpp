// itm: the text the program writes to its ITM stimulus ports (printf over
// SWO), each write's bytes in order; with --values, 2- and 4-byte writes are
// numbers, a line each.
#include <fmt/format.h>

#include <set>

#include "commands/command.h"
#include "itm/itm_options.h"
#include "util/report.h"

namespace qv::cli {
namespace {

struct ItmOptions {
  std::string file;
  std::vector<uint32_t> ports{0};
  bool values = false;
  TraceOptions trace;
};

// Appends a write as the options ask.
void AppendWrite(const ItmPacket& p, bool values, std::string* out) {
  if (values && p.size > 1) {
    if (!out->empty() && out->back() != '\n') *out += '\n';
    *out += fmt::format("{}\n", p.value);
    return;
  }
  for (uint8_t i = 0; i < p.size; ++i) *out += static_cast<char>((p.value >> (8 * i)) & 0xFF);
}

int RunItm(const ItmOptions& options) {
  std::set<uint32_t> ports(options.ports.begin(), options.ports.end());
  std::string text, error;
  bool written = true;
  auto visit = [&](std::span<const ItmPacket> packets) {
    for (const ItmPacket& p : packets) {
      if (p.kind == ItmKind::kSoftware && ports.count(p.id)) AppendWrite(p, options.values, &text);
    }
    written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    text.clear();
    if (!written) error = kCannotWriteOutput;
    return written;
  };
  ItmSource source = options.trace.Source(options.file);
  ItmSummary summary;
  if (!ReadItm(source, visit, &summary, &error)) return Fail("{}", error);
  WarnOfItmSummary(source, summary);
  return kExitOk;
}

}  // namespace

CommandRun SetUpItm(CLI::App& c) {
  auto o = std::make_shared<ItmOptions>();
  c.description("Print what a program wrote to its ITM stimulus ports, as text.");
  c.add_option("FILE", o->file, "capture file, or a plain file of the probe's bytes")->required();
  c.add_option("--port", o->ports, "the stimulus ports to print, e.g. 0,1 (default 0)")
      ->delimiter(',')
      ->check(CLI::Range(0u, 255u * 32u + 31u));
  c.add_flag("--values", o->values, "print 2- and 4-byte writes as numbers, a line each");
  AddTraceOptions(c, &o->trace, true);
  return [o] { return RunItm(*o); };
}

}  // namespace qv::cli
