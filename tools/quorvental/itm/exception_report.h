// What profile --exceptions shows: one row per exception, with its number,
// CMSIS's IRQn (number - 16) for an external interrupt, its name, entries,
// and own, longest and inclusive times; as a table or as JSON.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_ITM_EXCEPTION_REPORT_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_ITM_EXCEPTION_REPORT_H_

#include <optional>
#include <string>
#include <vector>

#include "itm/exception_stats.h"
#include "symbols/symbolizer.h"

namespace qv::cli {

// The handlers' names from a program's vector table: the function each entry
// points to (the first word of .isr_vector, or of the lowest loaded section,
// is the stack's top, then one word per exception number).
class VectorNames {
 public:
  // False with `error` set when the program cannot be read.
  bool Load(const std::string& elf, const Symbolizer& symbols, std::string* error);
  // The handler's name; CMSIS's fixed name below 16 where the table has none.
  std::string Name(uint32_t number) const;

 private:
  std::vector<std::string> names_;  // by exception number
};

struct ExceptionReport {
  std::string file;
  const ExceptionStats& stats;
  std::vector<ExceptionRow> rows;
  const VectorNames* names;  // null without --elf
};

std::string ExceptionTable(const ExceptionReport& report);
std::string ExceptionJson(const ExceptionReport& report);

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_ITM_EXCEPTION_REPORT_H_
