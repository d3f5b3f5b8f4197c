/*
 * Turns a call profile into what a report prints: node indices filtered, sorted by cost and cut to
 * a limit, and two maps of links summed from the same call sites, one keyed by callee and one by
 * caller. The limit cuts only the list, so the maps also hold links of nodes that are not shown.
 */
#include "calls/call_report.h"

#include <algorithm>

namespace qv::cli {
namespace {

// The nodes that ran or were called, most inclusive cost first.
std::vector<uint32_t> Ranked(const CallProfile& profile, uint32_t top) {
  std::vector<uint32_t> nodes;
  for (uint32_t n = 0; n < profile.nodes().size(); ++n) {
    const NodeCalls& c = profile.nodes()[n];
    if (c.calls > 0 || c.self.instructions > 0 || c.inclusive.instructions > 0) nodes.push_back(n);
  }
  // Nodes equal in both costs stay in index order, so output is repeatable. With inclusive costs
  // 90 and 90 and self costs 10 and 40, the second node comes first.
  std::stable_sort(nodes.begin(), nodes.end(), [&](uint32_t a, uint32_t b) {
    const NodeCalls &x = profile.nodes()[a], &y = profile.nodes()[b];
    if (ShownCost(x.inclusive) != ShownCost(y.inclusive)) {
      return ShownCost(x.inclusive) > ShownCost(y.inclusive);
    }
    return ShownCost(x.self) > ShownCost(y.self);
  });
  if (top != 0 && nodes.size() > top) nodes.resize(top);
  return nodes;
}

// Per node, its callers (by_callee) or callees (by_caller), summed over sites.
CallLinks Links(const CallProfile& profile, bool by_caller) {
  CallLinks out;
  for (const auto& [site, calls] : profile.sites()) {
    // Indexing creates a zeroed link on first use; two sites in one caller with 3 and 4 calls to
    // the same callee become one link of 7.
    CallLink& link = by_caller ? out[site.caller][site.callee] : out[site.callee][site.caller];
    link.calls += calls.calls;
    link.tail_calls += calls.tail_calls;
    link.inclusive += calls.inclusive;
  }
  return out;
}

}  // namespace

CallRanking RankCalls(const CallProfile& profile, uint32_t top) {
  return {Ranked(profile, top), Links(profile, false), Links(profile, true)};
}

}  // namespace qv::cli
