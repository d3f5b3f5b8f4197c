#include "calls/call_report.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>

#include "calls/trace_kind.h"
#include "util/json_text.h"
#include "util/report.h"

namespace qv::cli {
namespace {

// The cost a table shows: instructions, which a waypoint trace has more of
// than records, and which equal the records of an instruction trace.
uint64_t Shown(const Cost& c) {
  return c.instructions;
}

double Percent(uint64_t part, uint64_t whole) {
  return whole == 0 ? 0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole);
}

// The nodes that ran or were called, most inclusive cost first.
std::vector<uint32_t> Ranked(const CallProfile& profile, uint32_t top) {
  std::vector<uint32_t> nodes;
  for (uint32_t n = 0; n < profile.nodes().size(); ++n) {
    const NodeCalls& c = profile.nodes()[n];
    if (c.calls > 0 || c.self.instructions > 0 || c.inclusive.instructions > 0) nodes.push_back(n);
  }
  std::stable_sort(nodes.begin(), nodes.end(), [&](uint32_t a, uint32_t b) {
    const NodeCalls &x = profile.nodes()[a], &y = profile.nodes()[b];
    if (Shown(x.inclusive) != Shown(y.inclusive)) return Shown(x.inclusive) > Shown(y.inclusive);
    return Shown(x.self) > Shown(y.self);
  });
  if (top != 0 && nodes.size() > top) nodes.resize(top);
  return nodes;
}

// Calls between two nodes, over every site.
struct Link {
  uint64_t calls = 0;
  uint64_t tail_calls = 0;
  Cost inclusive;
};

// Per node, its callers (by_callee) or callees (by_caller), summed over sites.
std::map<uint32_t, std::map<uint32_t, Link>> Links(const CallProfile& profile, bool by_caller) {
  std::map<uint32_t, std::map<uint32_t, Link>> out;
  for (const auto& [site, calls] : profile.sites()) {
    Link& link = by_caller ? out[site.caller][site.callee] : out[site.callee][site.caller];
    link.calls += calls.calls;
    link.tail_calls += calls.tail_calls;
    link.inclusive += calls.inclusive;
  }
  return out;
}

std::string KindText(const CallReportSubject& s) {
  if (s.kind == TraceKind::kInstructions) return "a trace of every instruction";
  return fmt::format("a trace of branch targets, {} walked",
                     Counted(s.total.instructions, "instruction"));
}

nlohmann::json CostJson(const Cost& c) {
  return {{"records", c.records}, {"instructions", c.instructions}};
}

}  // namespace

std::string CallReportText(const CallReportSubject& s, const ProgramCode& code,
                           const CallProfile& profile, size_t columns) {
  std::vector<uint32_t> shown = Ranked(profile, s.top);
  std::string text = fmt::format("{}: {}, {}; costs in instructions\n", s.file,
                                 Counted(s.total.records, "record"), KindText(s));
  auto out = std::back_inserter(text);
  fmt::format_to(out, "{:>10}  {:>12}  {:>7}  {:>12}  {:>7}  function\n", "calls", "self", "share",
                 "inclusive", "share");
  uint64_t total = Shown(s.total);
  size_t name_width = columns > 66 ? columns - 58 : 8;
  auto fit = [&](const std::string& name) {
    return name.size() <= name_width ? name : name.substr(0, name_width - 3) + "...";
  };
  for (uint32_t n : shown) {
    const NodeCalls& c = profile.nodes()[n];
    fmt::format_to(out, "{:>10}  {:>12}  {:>6.2f}%  {:>12}  {:>6.2f}%  {}\n", c.calls,
                   Shown(c.self), Percent(Shown(c.self), total), Shown(c.inclusive),
                   Percent(Shown(c.inclusive), total), fit(code.NodeName(n)));
  }
  auto callers = Links(profile, false), callees = Links(profile, true);
  text += "\nCallers and callees (calls, and the inclusive cost of those calls):\n";
  for (uint32_t n : shown) {
    fmt::format_to(out, "{}\n", code.NodeName(n));
    for (const auto& [caller, link] : callers[n]) {
      fmt::format_to(out, "  called by  {:>10}  {:>12}  {}{}\n", link.calls, Shown(link.inclusive),
                     code.NodeName(caller),
                     link.tail_calls > 0 ? fmt::format(" ({} by tail call)", link.tail_calls) : "");
    }
    for (const auto& [callee, link] : callees[n]) {
      fmt::format_to(out, "  calls      {:>10}  {:>12}  {}{}\n", link.calls, Shown(link.inclusive),
                     code.NodeName(callee),
                     link.tail_calls > 0 ? fmt::format(" ({} by tail call)", link.tail_calls) : "");
    }
  }
  return text;
}

std::string CallReportJson(const CallReportSubject& s, const ProgramCode& code,
                           const CallProfile& profile) {
  auto callers = Links(profile, false), callees = Links(profile, true);
  auto links = [&](const std::map<uint32_t, Link>& of) {
    nlohmann::json rows = nlohmann::json::array();
    for (const auto& [node, link] : of) {
      rows.push_back({{"function", code.NodeName(node)},
                      {"calls", link.calls},
                      {"tailCalls", link.tail_calls},
                      {"inclusive", CostJson(link.inclusive)}});
    }
    return rows;
  };
  nlohmann::json functions = nlohmann::json::array();
  for (uint32_t n : Ranked(profile, s.top)) {
    const NodeCalls& c = profile.nodes()[n];
    functions.push_back({{"function", code.NodeName(n)},
                         {"calls", c.calls},
                         {"tailCalls", c.tail_calls},
                         {"self", CostJson(c.self)},
                         {"inclusive", CostJson(c.inclusive)},
                         {"callers", links(callers[n])},
                         {"callees", links(callees[n])}});
  }
  nlohmann::json out = {{"file", s.file},
                        {"program", code.image().path},
                        {"trace", TraceKindName(s.kind)},
                        {"records", s.total.records},
                        {"instructions", s.total.instructions},
                        {"functions", functions}};
  return JsonText(out, 2) + "\n";
}

}  // namespace qv::cli
