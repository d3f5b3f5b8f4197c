// Walking the records of a capture a block at a time, so that memory stays the
// same whatever the file's size.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_RECORD_BLOCKS_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_RECORD_BLOCKS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records.h"

namespace qv::cli {

constexpr uint32_t kRecordBlockBytes = 1u << 16;

struct RecordRange {
  uint64_t first = 0;
  uint64_t count = 0;
};

// Opens `reader` on `file` and selects the records that --first and --count
// ask for of those it can read. A range may be empty, also at the very end;
// one that runs past the end is cut there, with a warning; false with `error`
// set when the file cannot be read or the range starts past the end.
bool OpenRecordRange(const std::string& file, RecordReader& reader, int64_t first,
                     std::optional<int64_t> count, RecordRange* range, std::string* error);

// Calls visit(index, record) for records [first, first + count) in order;
// false with `error` set when a read fails or visit returns false (it sets
// `error` itself then).
template <class Visit>
bool ForEachRecord(RecordReader& reader, uint64_t first, uint64_t count, std::string* error,
                   Visit&& visit) {
  uint32_t size = reader.record_size();
  uint32_t block = kRecordBlockBytes / size > 0 ? kRecordBlockBytes / size : 1;
  std::vector<uint8_t> records(static_cast<size_t>(block) * size);
  for (uint64_t done = 0; done < count;) {
    uint32_t n = static_cast<uint32_t>(count - done < block ? count - done : block);
    if (!reader.Read(first + done, n, records.data(), error)) return false;
    for (uint32_t i = 0; i < n; ++i) {
      if (!visit(first + done + i, &records[size_t{i} * size])) return false;
    }
    done += n;
  }
  return true;
}

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_RECORD_BLOCKS_H_
