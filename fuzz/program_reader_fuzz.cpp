// The command's reader of a program's lines (tools/quorvental/lines/) on a
// file of arbitrary bytes, as --elf hands it a program: it reads the ELF file
// and its DWARF line table with the command's own readers.
//
// A load either fails with a message or gives a table whose ranges are sorted,
// apart and each of a line the table holds, every line of a file it names, and
// whose lookups find each range's line. Working out a load bias fails with a
// message or succeeds, never more.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "check.h"
#include "line_table.h"

namespace {

std::string file_path;

void CheckTable(const qv::cli::LineTable& table) {
  uint64_t end = 0;
  for (const qv::cli::LineRange& range : table.ranges()) {
    Check(range.start < range.end && range.start >= end);
    Check(range.line < table.lines().size());
    Check(table.Find(range.start) == range.line && table.Find(range.end - 1) == range.line);
    end = range.end;
  }
  for (const qv::cli::SourceLine& line : table.lines()) {
    Check(line.file < table.files().size() && line.number > 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (file_path.empty()) {
    file_path = (std::filesystem::temp_directory_path() /
                 ("qv_program_fuzz_" + std::to_string(reinterpret_cast<uintptr_t>(&file_path))))
                    .string();
  }
  {
    std::ofstream out(file_path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  qv::cli::LineTable table;
  std::string error;
  if (table.Load(file_path, 0, &error)) {
    Check(!table.ranges().empty());
    CheckTable(table);
  } else {
    Check(!error.empty());
  }
  uint64_t bias = 0;
  error.clear();
  if (!qv::cli::ProgramLoadBias(file_path, 0x10000000, &bias, &error)) Check(!error.empty());
  std::remove(file_path.c_str());
  return 0;
}
