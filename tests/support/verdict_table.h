// The table of damaged and growing capture files (tests/data/capture_verdicts.txt),
// read the same way by the library's tests and the command's: its rows, and
// each row's file as bytes. Header-only, so that programs which link the
// library as a host does can use it too.
#ifndef QUORVENTAL_TESTS_SUPPORT_VERDICT_TABLE_H_
#define QUORVENTAL_TESTS_SUPPORT_VERDICT_TABLE_H_

#include <array>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace qv::test {

struct VerdictRow {
  std::string name;
  std::array<uint32_t, 8>
      words;            // format totalLength recordSize recordCount first last status marker
  int64_t length;       // of the file, in bytes
  std::string verdict;  // finished, unfinished, cut_off, damaged or not_capture
  int64_t extent;       // whole records on file
  std::string reason;   // a part of the verdict's reason
};

inline std::vector<VerdictRow> ParseVerdictTable(const std::string& text) {
  std::vector<VerdictRow> rows;
  std::istringstream table(text);
  for (std::string line; std::getline(table, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    VerdictRow row;
    fields >> row.name;
    for (uint32_t& word : row.words) {
      std::string text_word;
      fields >> text_word;
      word = static_cast<uint32_t>(std::stoll(text_word, nullptr, 0));
    }
    fields >> row.length >> row.verdict >> row.extent >> std::ws;
    std::getline(fields, row.reason);
    rows.push_back(row);
  }
  return rows;
}

// The row's file: its header words little-endian, cut to `length` bytes, and
// bytes 0, 1, 2, ... (modulo 256) behind a whole header.
inline std::vector<uint8_t> VerdictFileBytes(const VerdictRow& row) {
  std::vector<uint8_t> bytes;
  for (uint32_t word : row.words) {
    for (int shift = 0; shift < 32; shift += 8)
      bytes.push_back(static_cast<uint8_t>(word >> shift));
  }
  bytes.resize(static_cast<size_t>(row.length));
  for (size_t i = 32; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i - 32);
  return bytes;
}

}  // namespace qv::test

#endif  // QUORVENTAL_TESTS_SUPPORT_VERDICT_TABLE_H_
