// Records counted per distinct address, for the analyses that resolve each
// address once (lines, files) rather than once per record.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_HITS_ADDRESS_TALLY_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_HITS_ADDRESS_TALLY_H_

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "hits/source_profile.h"

namespace qv::cli {

/// Counts records per address; memory grows with the distinct addresses, not
/// with the records.
class AddressTally {
 public:
  /// Counts one record at `address`.
  /// @param address the record's value
  void Add(uint64_t address) { ++counts_[address]; }
  /// Forgets every count, keeping the room for as many addresses.
  void Clear() { counts_.clear(); }

  /// @return every address counted with its records, by address
  std::vector<AddressCount> Counts() const;

 private:
  std::unordered_map<uint64_t, uint64_t> counts_;
};

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_HITS_ADDRESS_TALLY_H_
