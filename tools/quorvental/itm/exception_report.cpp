/*
 * Writes collected exception statistics as a table with aligned columns or as one JSON object, and
 * finds names for the exceptions. VectorNames reads a program's vector table once, in Load, and
 * keeps a name per exception number; both writers ask for names through NameOf, which makes do
 * with the fixed names when the report has no table. Without timestamps, the times become dashes
 * in the table and null in the JSON.
 */
#include "itm/exception_report.h"

#include <fmt/format.h>

#include <iterator>

#include "elf/elf_image.h"
#include "util/json_text.h"
#include "util/report.h"

namespace qv::cli {
namespace {

// The section the vector table starts: .isr_vector (the name CMSIS's start-up
// files give it), else the loaded section at the lowest address.
const ElfSection* VectorSection(const ElfImage& image) {
  if (const ElfSection* s = image.Find(".isr_vector")) return s;
  const ElfSection* lowest = nullptr;
  for (const ElfSection& s : image.sections()) {
    // Unallocated sections, such as debug data, commonly have address 0 and would otherwise win as
    // the lowest.
    bool loaded = (s.flags & 2) != 0 && s.type == kSectionProgbits && s.size > 0;  // SHF_ALLOC
    if (loaded && (!lowest || s.address < lowest->address)) lowest = &s;
  }
  return lowest;
}

std::string NameOf(const ExceptionReport& report, uint32_t number) {
  return report.names ? report.names->Name(number) : FixedExceptionName(number);
}

}  // namespace

bool VectorNames::Load(const std::string& elf, const Symbolizer& symbols, std::string* error) {
  ElfImage image;
  if (!image.Open(elf, error)) return false;
  const ElfSection* section = VectorSection(image);
  // A program without such a section is no error: names_ stays as it was and Name still gives the
  // fixed names.
  if (!section) return true;
  ByteReader reader = image.Read(*section);
  (void)reader.U32();  // the stack's top
  // Index 0 stands for the stack's top just read, so that word n of the table lands in names_[n]:
  // the word at byte 64 is exception 16, IRQ 0.
  names_.assign(1, "");
  while (names_.size() < kExceptionNumbers && reader.left() >= 4) {
    uint64_t handler = reader.U32() & ~uint64_t{1};  // Thumb's bit
    std::optional<CodeLocation> at = handler ? symbols.Locate(handler) : std::nullopt;
    // Only an address at the very start of a function gives a name. A zero or unmatched entry
    // still pushes an empty one, to keep later numbers in step. An entry 0x08000141 is looked up
    // as 0x08000140.
    names_.push_back(at && at->offset == 0 ? symbols.function(at->function).name : "");
  }
  return true;
}

std::string VectorNames::Name(uint32_t number) const {
  std::string fixed = FixedExceptionName(number);
  // Below 16 every core's own name; a start-up file often points them all
  // at one default handler.
  if (!fixed.empty()) return fixed;
  // Reached by external interrupts and the reserved numbers below 16; past the table's end, or
  // with nothing loaded, the name is empty.
  return number < names_.size() ? names_[number] : "";
}

std::string ExceptionTable(const ExceptionReport& report) {
  std::string out;
  auto put = [&]<class... Args>(fmt::format_string<Args...> format, Args&&... args) {
    fmt::format_to(std::back_inserter(out), format, std::forward<Args>(args)...);
  };
  put("{}: {}, {} timed{}\n", report.file, Counted(report.rows.size(), "exception"),
      report.stats.timed() ? "" : "none", report.stats.timed() ? "" : " (no local timestamps)");
  // The widths match those of the two row formats below; change them together or the columns
  // shift.
  put("{:>6} {:>5} {:<24} {:>9} {:>12} {:>10} {:>12}\n", "number", "irq", "name", "entries",
      "total", "max", "inclusive");
  for (const ExceptionRow& r : report.rows) {
    std::string irq = r.number >= kFirstExternalInterrupt
                          ? fmt::format("{}", r.number - kFirstExternalInterrupt)
                          : "-";
    std::string name = NameOf(report, r.number);
    if (report.stats.timed()) {
      put("{:>6} {:>5} {:<24} {:>9} {:>12} {:>10} {:>12}\n", r.number, irq,
          name.empty() ? "-" : name, r.entries, r.total, r.max, r.inclusive);
    } else {
      put("{:>6} {:>5} {:<24} {:>9} {:>12} {:>10} {:>12}\n", r.number, irq,
          name.empty() ? "-" : name, r.entries, "-", "-", "-");
    }
  }
  if (report.stats.overflows() > 0) {
    put("{}, {} while a handler ran: times around them are uncertain\n",
        Counted(report.stats.overflows(), "overflow"), report.stats.overflows_in_handlers());
  }
  return out;
}

std::string ExceptionJson(const ExceptionReport& report) {
  std::string out = fmt::format("{{\"file\":{},\"timed\":{},\"overflows\":{},\"exceptions\":[",
                                JsonText(nlohmann::json(report.file)), report.stats.timed(),
                                report.stats.overflows());
  bool first = true;
  for (const ExceptionRow& r : report.rows) {
    std::string name = NameOf(report, r.number);
    // Kept as text so that null can go in unquoted: number 37 gives 21, number 15 gives null.
    std::string irq = r.number >= kFirstExternalInterrupt
                          ? fmt::format("{}", r.number - kFirstExternalInterrupt)
                          : "null";
    auto time = [&](uint64_t v) {
      return report.stats.timed() ? fmt::format("{}", v) : std::string("null");
    };
    fmt::format_to(std::back_inserter(out),
                   "{}{{\"number\":{},\"irq\":{},\"name\":{},\"entries\":{},\"total\":{},"
                   "\"max\":{},\"inclusive\":{}}}",
                   first ? "" : ",", r.number, irq,
                   name.empty() ? "null" : JsonText(nlohmann::json(name)), r.entries, time(r.total),
                   time(r.max), time(r.inclusive));
    first = false;
  }
  out += "]}\n";
  return out;
}

}  // namespace qv::cli
