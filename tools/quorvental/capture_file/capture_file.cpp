#include "capture_file/capture_file.h"

#include <fmt/core.h>
#include <quorvental/quorvental.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "util/formats.h"

namespace qv::cli {
namespace {

uint32_t LoadWord(const uint8_t* bytes, int index) {
  const uint8_t* p = bytes + 4 * index;
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void StoreWord(uint8_t* bytes, int index, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[4 * index + i] = static_cast<uint8_t>(value >> (8 * i));
}

constexpr uint64_t kLargestCountedLength = UINT32_MAX;

// The library records a failed write of the capture file as TRACE_E_FILE and
// any other status as the input callback's answer; a host's callback may
// answer TRACE_E_FILE too, so that one status alone cannot tell the two apart.
std::string StatusMeaning(int32_t status) {
  if (status == kInputReadFailed) {
    return fmt::format(
        "status is {}: the last capture ended because the quorvental command "
        "could not read its input",
        status);
  }
  if (status == TRACE_E_FILE) {
    return fmt::format(
        "status is {}: the last capture ended because the capture file could not be written (a "
        "full disk, a size limit), or because its input callback answered {}; the header cannot "
        "tell which, but the quorvental command's input never answers {}",
        status, status, status);
  }
  return fmt::format(
      "status is {}: the last capture ended on its input's answer (the input callback answered "
      "{}), not on a failed write",
      status, status);
}

// Length against totalLength: the sign of a capture that did not finish.
void ExamineLength(const CaptureFile& file, Verdict* verdict) {
  const CaptureHeader& h = file.header;
  std::string on_disk = h.recordSize == 0
                            ? std::string()
                            : fmt::format(" The file holds {} whole records, the header counts {}.",
                                          file.RecordsOnDisk(), h.recordCount);
  if (h.totalLength == 0) {
    verdict->problems.push_back(
        "totalLength is 0: this is the header a capture writes when it starts on a new file, so "
        "that capture has not finished (it is still running, or it crashed; `quorvental recover` "
        "rewrites the header)." +
        on_disk);
  } else if (file.length > h.totalLength) {
    verdict->problems.push_back(fmt::format(
        "the file is {} bytes longer than totalLength ({}): a capture has not finished (it is "
        "still running, or it crashed; `quorvental recover` rewrites the header), or bytes were "
        "added.{}",
        file.length - h.totalLength, h.totalLength, on_disk));
  } else if (file.length < h.totalLength) {
    verdict->problems.push_back(
        fmt::format("the file is {} bytes shorter than totalLength ({}): it was cut off.{}",
                    h.totalLength - file.length, h.totalLength, on_disk));
  }
}

void ExamineCounts(const CaptureFile& file, Verdict* verdict) {
  const CaptureHeader& h = file.header;
  if (h.recordSize == 0) {
    verdict->problems.push_back("recordSize is 0, so no record can be addressed.");
    return;
  }
  if (IsDecodedFormat(h.format) && h.recordSize != kTraceRecordBytes) {
    verdict->problems.push_back(
        fmt::format("recordSize is {}, but records of format {} are {} bytes.", h.recordSize,
                    FormatName(h.format), kTraceRecordBytes));
  }
  if (h.totalLength >= kHeaderBytes) {
    uint32_t counted = (h.totalLength - kHeaderBytes) / h.recordSize;
    if (h.recordCount != counted) {
      verdict->problems.push_back(
          fmt::format("recordCount is {}, but totalLength {} holds {} records of {} bytes.",
                      h.recordCount, h.totalLength, counted, h.recordSize));
    }
  } else if (h.totalLength != 0) {
    verdict->problems.push_back(
        fmt::format("totalLength is {}, less than the header's own 32 bytes.", h.totalLength));
  }
  if (h.last != static_cast<int32_t>(h.recordCount - 1)) {
    verdict->problems.push_back(fmt::format("last is {}, but recordCount {} makes it {}.", h.last,
                                            h.recordCount,
                                            static_cast<int32_t>(h.recordCount - 1)));
  }
  if (h.first != 0) verdict->problems.push_back(fmt::format("first is {}, not 0.", h.first));

  uint64_t loose = file.LooseBytes(h.recordSize);
  if (loose == 0) return;
  std::string text =
      fmt::format("the last {} bytes of the file do not fill a whole record.", loose);
  (IsDecodedFormat(h.format) ? verdict->problems : verdict->notes).push_back(text);
}

}  // namespace

CaptureHeader ParseHeader(const uint8_t* bytes) {
  CaptureHeader h;
  h.format = static_cast<int32_t>(LoadWord(bytes, 0));
  h.totalLength = LoadWord(bytes, 1);
  h.recordSize = LoadWord(bytes, 2);
  h.recordCount = LoadWord(bytes, 3);
  h.first = static_cast<int32_t>(LoadWord(bytes, 4));
  h.last = static_cast<int32_t>(LoadWord(bytes, 5));
  h.status = static_cast<int32_t>(LoadWord(bytes, 6));
  h.marker = LoadWord(bytes, 7);
  return h;
}

void SerializeHeader(const CaptureHeader& h, uint8_t* bytes) {
  StoreWord(bytes, 0, static_cast<uint32_t>(h.format));
  StoreWord(bytes, 1, h.totalLength);
  StoreWord(bytes, 2, h.recordSize);
  StoreWord(bytes, 3, h.recordCount);
  StoreWord(bytes, 4, static_cast<uint32_t>(h.first));
  StoreWord(bytes, 5, static_cast<uint32_t>(h.last));
  StoreWord(bytes, 6, static_cast<uint32_t>(h.status));
  StoreWord(bytes, 7, h.marker);
}

uint64_t CaptureFile::RecordsOnDisk() const {
  if (!has_header || header.recordSize == 0) return 0;
  return (length - kHeaderBytes) / header.recordSize;
}

uint64_t CaptureFile::LooseBytes(uint32_t record_size) const {
  return (length - kHeaderBytes) % record_size;
}

bool StoreHeader(const std::string& path, const CaptureHeader& header, std::string* error) {
  std::array<uint8_t, kHeaderBytes> bytes{};
  SerializeHeader(header, bytes.data());
  std::FILE* f = std::fopen(path.c_str(), "r+b");
  bool ok = f != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (f != nullptr && std::fclose(f) != 0) ok = false;
  if (!ok) *error = fmt::format("{}: cannot write the header", path);
  return ok;
}

bool CutFile(const std::string& path, uint64_t length, std::string* error) {
  std::error_code ec;
  std::filesystem::resize_file(path, length, ec);
  if (ec) *error = fmt::format("{}: cannot cut it to {} bytes: {}", path, length, ec.message());
  return !ec;
}

Verdict Examine(const CaptureFile& file) {
  Verdict verdict;
  if (!file.has_header) {
    verdict.problems.push_back(
        fmt::format("the file is {} bytes long, too short for the 32-byte header.", file.length));
    return verdict;
  }
  const CaptureHeader& h = file.header;
  if (h.marker != kHeaderMarker) {
    verdict.problems.push_back(
        fmt::format("marker is 0x{:08X}, not 0x{:08X}: this is not a header that a capture wrote.",
                    h.marker, kHeaderMarker));
  }
  if (file.length > kLargestCountedLength) {
    verdict.problems.push_back(
        "the file is 4 GiB or longer, more than the header's 32-bit lengths can count.");
  }
  ExamineLength(file, &verdict);
  ExamineCounts(file, &verdict);
  if (h.status != 0) verdict.problems.push_back(StatusMeaning(h.status) + ".");
  return verdict;
}

bool IsRecognisedHeader(const CaptureHeader& header) {
  return header.marker == kHeaderMarker && header.recordSize != 0;
}

CaptureHeader RecoveredHeader(const CaptureFile& file, uint32_t record_size) {
  CaptureHeader h = file.header;
  h.recordSize = record_size;
  h.totalLength = static_cast<uint32_t>(file.length);
  h.recordCount = static_cast<uint32_t>((file.length - kHeaderBytes) / record_size);
  h.first = 0;
  h.last = static_cast<int32_t>(h.recordCount) - 1;
  h.marker = kHeaderMarker;
  return h;
}

std::string AppendConflict(const CaptureFile& file, int32_t format, uint32_t record_size) {
  const CaptureHeader& h = file.header;
  if (h.totalLength != file.length) {
    return fmt::format(
        "{} is {} bytes long, but its header counts {}: a capture of it has not finished (it is "
        "still running, or it crashed; quorvental recover rewrites the header), or the file was "
        "changed since, and the records appended would be counted out of step",
        file.path, file.length, h.totalLength);
  }
  if (h.recordSize != record_size) {
    return fmt::format(
        "{} counts records of {} bytes and this capture's are {}: every record appended would be "
        "counted out of step",
        file.path, h.recordSize, record_size);
  }
  if (h.format != format && file.length > kHeaderBytes) {
    return fmt::format(
        "{} holds records of format {} ({}) and this capture's are format {} ({}): its header "
        "names one format for the whole file, so the earlier records would be relabelled",
        file.path, h.format, FormatName(h.format), format, FormatName(format));
  }
  uint64_t loose = file.LooseBytes(h.recordSize);
  if (IsDecodedFormat(format) && loose != 0) {
    return fmt::format(
        "{} ends in {} bytes that make no whole record, so the records appended would be out of "
        "step (quorvental recover --trim cuts them off)",
        file.path, loose);
  }
  return {};
}

std::vector<std::string> DescribeChanges(const CaptureHeader& before, const CaptureHeader& after) {
  std::vector<std::string> changes;
  auto compare = [&](const char* name, auto old_value, auto new_value) {
    if (old_value != new_value)
      changes.push_back(fmt::format("{} {} -> {}", name, old_value, new_value));
  };
  compare("format", before.format, after.format);
  compare("totalLength", before.totalLength, after.totalLength);
  compare("recordSize", before.recordSize, after.recordSize);
  compare("recordCount", before.recordCount, after.recordCount);
  compare("first", before.first, after.first);
  compare("last", before.last, after.last);
  compare("status", before.status, after.status);
  if (before.marker != after.marker) {
    changes.push_back(fmt::format("marker 0x{:08X} -> 0x{:08X}", before.marker, after.marker));
  }
  return changes;
}

}  // namespace qv::cli
