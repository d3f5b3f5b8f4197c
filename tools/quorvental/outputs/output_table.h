// The command's outputs, one line each in the output table (output_table.cpp)
// and each written by a file of its own under outputs/. A line says what its
// output writes for each kind of result a subcommand shows; a subcommand adds
// the flags of the outputs that write its result, and hands what it counted
// to the one its flags chose, so that counting and writing stay apart.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_OUTPUTS_OUTPUT_TABLE_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_OUTPUTS_OUTPUT_TABLE_H_

#include <CLI/CLI.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "capture_file/capture_reader.h"

namespace qv::cli {

class Symbolizer;

// dump: what is shown of each record.
struct RecordColumns {
  bool decoded;          // value, kind and extra; else the record's bytes
  uint32_t record_size;  // bytes of a record
  bool symbol;           // a function+0xOFFSET column
  bool line;             // a file:line column
};

// One decoded record with the names found for its value: a column the
// records have but no name was found for holds nullopt.
struct DecodedRecord {
  uint64_t index;
  TraceRecordFields fields;
  std::optional<std::string> symbol;
  std::optional<std::string> line;
};

// The records of a dump, in order, as text appended to `out`.
class RecordWriter {
 public:
  explicit RecordWriter(const RecordColumns& columns) : columns_(columns) {}
  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;
  virtual ~RecordWriter() = default;

  virtual void Begin(std::string* out) = 0;
  virtual void Decoded(const DecodedRecord& record, std::string* out) = 0;
  virtual void Raw(uint64_t index, const uint8_t* record, std::string* out) = 0;
  virtual void End(std::string* out) = 0;

 protected:
  RecordColumns columns_;
};

// What a subcommand shows, one kind per slot of a line.
enum class Shown { kRecords };

struct OutputKind {
  const char* name;  // "json"
  // The flag that asks for it ("--json"); null for the output a subcommand
  // shows when no flag asks for another (text).
  const char* flag;
  const char* help;  // of the flag
  // What it writes for each kind it shows; null where it shows none of it.
  std::unique_ptr<RecordWriter> (*records)(const RecordColumns& columns) = nullptr;
};

// Every output, in the order that help lists their flags.
std::span<const OutputKind> Outputs();

// Whether `output` writes what `shown` is.
bool Shows(const OutputKind& output, Shown shown);

// The output named `name`, which the table must hold.
const OutputKind& OutputNamed(std::string_view name);

// Adds to `app` the flag of each output that shows `shown`, each excluding
// the others; `*chosen` is the one given, else the one without a flag.
void AddOutputFlags(CLI::App& app, Shown shown, const OutputKind** chosen);

std::unique_ptr<RecordWriter> MakeTextRecords(const RecordColumns& columns);
std::unique_ptr<RecordWriter> MakeCsvRecords(const RecordColumns& columns);
std::unique_ptr<RecordWriter> MakeJsonRecords(const RecordColumns& columns);

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_OUTPUTS_OUTPUT_TABLE_H_
