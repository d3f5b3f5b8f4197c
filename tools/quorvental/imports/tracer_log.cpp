#include "imports/tracer_log.h"

#include <fmt/format.h>

#include <array>

namespace qv::cli {

namespace {

// A line longer than this is no tracer's: the reader does not hold on to it.
constexpr size_t kLongestLine = 4096;

// The value of each character as a hexadecimal digit; -1 for none.
constexpr std::array<int8_t, 256> kHexDigits = [] {
  std::array<int8_t, 256> digits{};
  for (int c = 0; c < 256; ++c) {
    digits[c] = static_cast<int8_t>(c >= '0' && c <= '9'   ? c - '0'
                                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                           : -1);
  }
  return digits;
}();

int HexDigit(char c) {
  return kHexDigits[static_cast<unsigned char>(c)];
}

// The hexadecimal number that `text` begins with, up to `end` (which it
// must reach); nothing when there are no digits or more than 16.
std::optional<uint64_t> Hex(std::string_view text, char end, size_t* used) {
  uint64_t value = 0;
  size_t i = 0;
  for (int digit; i < text.size() && (digit = HexDigit(text[i])) >= 0; ++i) {
    value = value << 4 | static_cast<uint64_t>(digit);
  }
  if (i == 0 || i > 16 || i == text.size() || text[i] != end) return std::nullopt;
  *used = i + 1;
  return value;
}

bool StartsWith(std::string_view text, std::string_view start) {
  return text.substr(0, start.size()) == start;
}

// valgrind's own lines: "==PID== ", and with -v "--PID-- ", "**PID** ".
bool IsValgrindMessage(std::string_view line) {
  if (line.size() < 3) return false;
  char mark = line[0];
  if ((mark != '=' && mark != '-' && mark != '*') || line[1] != mark) return false;
  size_t i = 2;
  while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
  return i > 2 && line.substr(i, 2) == line.substr(0, 2);
}

// At -v -v -v valgrind follows a "summarise_context" message with the call
// frame summary it could not make, "0xOFFSET: [0]={ ...", unprefixed.
bool IsFrameSummary(std::string_view line) {
  size_t used = 0;
  return StartsWith(line, "0x") && Hex(line.substr(2), ':', &used) &&
         StartsWith(line.substr(2 + used), " [");
}

// "I  ADDR,SIZE" an instruction, " L|S|M ADDR,SIZE" a data access.
std::optional<uint64_t> LackeyAddress(std::string_view line, bool* foreign) {
  size_t used = 0;
  if (StartsWith(line, "I  ")) {
    std::optional<uint64_t> address = Hex(line.substr(3), ',', &used);
    *foreign = !address;
    return address;
  }
  // A data access is told by its start alone: only instructions are read.
  bool data = line.size() > 3 && line[0] == ' ' && line[2] == ' ' &&
              (line[1] == 'L' || line[1] == 'S' || line[1] == 'M') && HexDigit(line[3]) >= 0;
  *foreign = !data && !IsValgrindMessage(line) && !IsFrameSummary(line);
  return std::nullopt;
}

// "Trace N: 0xHOST [CPU/PC/...]": the guest's program counter is the second
// field in the brackets.
std::optional<uint64_t> QemuAddress(std::string_view line, bool* foreign) {
  *foreign = true;
  if (!StartsWith(line, "Trace ")) return std::nullopt;
  size_t open = line.find(" [");
  if (open == std::string_view::npos) return std::nullopt;
  std::string_view fields = line.substr(open + 2);
  size_t used = 0;
  if (!Hex(fields, '/', &used)) return std::nullopt;
  std::optional<uint64_t> pc = Hex(fields.substr(used), '/', &used);
  *foreign = !pc;
  return pc;
}

// The start of a line as a message shows it.
std::string Shown(std::string_view line) {
  constexpr size_t kShown = 60;
  return line.size() <= kShown ? std::string(line) : fmt::format("{}...", line.substr(0, kShown));
}

}  // namespace

std::optional<Tracer> TracerNamed(std::string_view name) {
  if (name == "lackey") return Tracer::kLackey;
  if (name == "qemu") return Tracer::kQemu;
  return std::nullopt;
}

const char* TracerName(Tracer tracer) {
  return tracer == Tracer::kLackey ? "lackey" : "qemu";
}

std::optional<uint64_t> InstructionAddress(Tracer tracer, std::string_view line, bool* foreign) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty()) {
    *foreign = false;
    return std::nullopt;
  }
  return tracer == Tracer::kLackey ? LackeyAddress(line, foreign) : QemuAddress(line, foreign);
}

bool TracerLogReader::Feed(std::string_view bytes, std::string* error) {
  while (!bytes.empty()) {
    size_t end = bytes.find('\n');
    if (end == std::string_view::npos) {
      partial_.append(bytes);
      if (partial_.size() > kLongestLine) return NotOfTracer(partial_, lines_ + 1, error);
      return true;
    }
    bool taken;
    if (partial_.empty()) {
      taken = TakeLine(bytes.substr(0, end), error);
    } else {
      partial_.append(bytes.substr(0, end));
      taken = TakeLine(partial_, error);
      partial_.clear();
    }
    if (!taken) return false;
    bytes.remove_prefix(end + 1);
  }
  return true;
}

bool TracerLogReader::Finish(std::string* error) {
  if (!partial_.empty()) {
    *error = fmt::format("the log is cut off in the middle of line {}: \"{}\"", lines_ + 1,
                         Shown(partial_));
    return false;
  }
  if (instructions_ == 0) {
    *error = tracer_ == Tracer::kLackey
                 ? "the log has no instruction lines (\"I  ADDR,SIZE\"); lackey writes them with "
                   "--trace-mem=yes"
                 : "the log has no instruction lines (\"Trace N: ... [CPU/PC/...]\"); qemu writes "
                   "them with -d exec,nochain";
    return false;
  }
  return true;
}

bool TracerLogReader::TakeLine(std::string_view line, std::string* error) {
  ++lines_;
  bool foreign = false;
  std::optional<uint64_t> address = InstructionAddress(tracer_, line, &foreign);
  if (foreign) return NotOfTracer(line, lines_, error);
  if (!address) {
    if (other_line_) other_line_(line);
    return true;
  }
  ++instructions_;
  return instruction_(*address, error);
}

bool TracerLogReader::NotOfTracer(std::string_view line, uint64_t number,
                                  std::string* error) const {
  *error = fmt::format(
      "line {} is not of a {} log: \"{}\"", number,
      tracer_ == Tracer::kLackey ? "lackey --trace-mem=yes" : "qemu -d exec,nochain", Shown(line));
  return false;
}

}  // namespace qv::cli
