/*
 * Turns a requested first record and optional count into a range clipped to what the reader,
 * opened here, can deliver.
 */
#include "record_blocks.h"

#include <fmt/format.h>

#include "cli.h"

namespace qv::cli {

bool OpenRecordRange(const std::string& file, RecordReader& reader, int64_t first,
                     std::optional<int64_t> count, RecordRange* range, std::string* error) {
  if (!reader.Open(error)) return false;
  uint64_t available = reader.available();
  range->first = static_cast<uint64_t>(first);
  if (range->first > available) {
    *error = fmt::format("{}: holds {} records; --first {} starts past them (give 0 to {})", file,
                         available, range->first, available);
    return false;
  }
  range->count = available - range->first;
  // With 100 records and first 90, 10 remain: a count of 5 is kept, while 20 gives a warning and
  // leaves 10.
  if (count && static_cast<uint64_t>(*count) <= range->count) {
    range->count = static_cast<uint64_t>(*count);
  } else if (count) {
    Warn("{}: holds {} records; the range asked for runs past them, so {} of the {} are shown",
         file, available, range->count, *count);
  }
  return true;
}

}  // namespace qv::cli
