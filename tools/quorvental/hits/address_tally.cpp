/*
 * Copies the tally's hash map into a vector and sorts it by address, since the map's own order is
 * unspecified.
 */
#include "hits/address_tally.h"

#include <algorithm>

namespace qv::cli {

std::vector<AddressCount> AddressTally::Counts() const {
  std::vector<AddressCount> counts;
  counts.reserve(counts_.size());
  for (const auto& [address, records] : counts_) counts.push_back({address, records});
  std::sort(counts.begin(), counts.end(),
            [](const AddressCount& a, const AddressCount& b) { return a.address < b.address; });
  return counts;
}

}  // namespace qv::cli
