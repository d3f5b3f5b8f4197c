/*
 * Converts a call profile, counted by address and by call site, into functions with costs and
 * calls by source line. The node number of the program's code is the index that ties the steps
 * together: names and files first, then self costs, then calls. Functions with neither costs nor
 * calls are dropped last, since that shifts the indexes.
 */
#include "outputs/call_exporters.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <tuple>

namespace qv::cli {
namespace {

constexpr const char* kNoFile = "???";

struct Position {
  std::string file = kNoFile;
  uint32_t line = 0;
};

Position PositionOf(const LineTable& lines, uint64_t address) {
  std::optional<uint32_t> line = lines.Find(address);
  if (!line) return {};
  const SourceLine& l = lines.lines()[*line];
  return {lines.files()[l.file], l.number};
}

}  // namespace

// `profile` must be counted over the nodes of this same `code`, since its callers and callees
// index the vectors here.
std::vector<CallgrindFunction> CallgrindCallFunctions(ProgramCode& code, const LineTable& lines,
                                                      const CallProfile& profile) {
  const CodeNodes& nodes = code.nodes();
  std::vector<CallgrindFunction> out(nodes.count());
  std::vector<uint32_t> entry_line(nodes.count(), 0);
  for (uint32_t n = 0; n < nodes.count(); ++n) {
    out[n].name = code.NodeName(n);
    // Node numbers below nodes.functions are also symbol indexes. The other nodes have no start
    // address to look up, so their entry line stays 0.
    if (n < nodes.functions) {
      Position at = PositionOf(lines, code.symbols().function(n).start);
      out[n].file = at.file;
      entry_line[n] = at.line;
    } else {
      out[n].file = kNoFile;
    }
  }
  // Self cost per node and position, in order of file and line.
  std::vector<std::map<std::pair<std::string, uint32_t>, Cost>> self(nodes.count());
  for (const auto& [address, cost] : profile.addresses()) {
    Position at = PositionOf(lines, address);
    self[code.NodeOf(address)][{at.file, at.line}] += cost;
  }
  if (profile.outside().instructions > 0) self[nodes.outside()][{kNoFile, 0}] += profile.outside();
  for (uint32_t n = 0; n < nodes.count(); ++n) {
    for (const auto& [position, cost] : self[n]) {
      out[n].costs.push_back({position.first, position.second, cost.records, cost.instructions});
    }
    // The function's own file first, so that most of its costs need no "fi=".
    std::stable_partition(out[n].costs.begin(), out[n].costs.end(),
                          [&](const CallgrindCost& c) { return c.file == out[n].file; });
  }
  // Calls per calling line and callee.
  std::map<std::tuple<uint32_t, std::string, uint32_t, uint32_t>, CallgrindCall> calls;
  // Sites on the same line with the same callee merge: 2 and 3 calls give one entry of 5. The
  // names and lines set below are the same on each pass; only the sums grow.
  for (const auto& [site, counted] : profile.sites()) {
    Position at = PositionOf(lines, site.site);
    CallgrindCall& call = calls[{site.caller, at.file, at.line, site.callee}];
    call.callee = out[site.callee].name;
    call.callee_file = out[site.callee].file;
    call.callee_line = entry_line[site.callee];
    call.site.file = at.file;
    call.site.line = at.line;
    call.site.records += counted.inclusive.records;
    call.site.instructions += counted.inclusive.instructions;
    call.calls += counted.calls;
  }
  for (auto& [key, call] : calls) out[std::get<0>(key)].calls.push_back(std::move(call));
  // A function that only makes calls is kept. The calls hold copies of their callee's name and
  // file, so erasing entries does not affect them.
  std::erase_if(out, [](const CallgrindFunction& f) { return f.costs.empty() && f.calls.empty(); });
  return out;
}

}  // namespace qv::cli
