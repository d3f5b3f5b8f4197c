// The stream's read-back: the host side of a capture stream's file, by name.
// Each call opens the file for reading only, through a FileReader of its own,
// and loads its header into the stream's `header`; a missing file (or no name)
// reads as the empty range (0, -1).
#ifndef QUORVENTAL_CAPTURE_FILE_READ_BACK_H_
#define QUORVENTAL_CAPTURE_FILE_READ_BACK_H_

#include <cstdint>

#include <quorvental/capture_reader.h>

namespace qv::capture {

// Loads the header on disk (as much of it as the file holds) into `header`.
void ReadRange(const char* name, qv_file_header& header);
// Copies records start .. start + count - 1 into `buffer`, which holds count x
// `recordSize` bytes: TRACE_E_RANGE when they are not all in the range on disk
// (or count is negative), TRACE_E_FILE when the file does not open, counts
// records of another size than `recordSize`, or holds fewer whole records
// than asked for.
int ReadRecords(const char* name, uint32_t recordSize, int32_t start, int32_t count, void* buffer,
                qv_file_header& header);
// Deletes the file; the range becomes empty.
void DeleteCaptureFile(const char* name, qv_file_header& header);

}  // namespace qv::capture

#endif  // QUORVENTAL_CAPTURE_FILE_READ_BACK_H_
