/*
 * Keeps a process's modules as a sorted list of address ranges and reads or writes them as text.
 * ParseMaps cuts the text into lines, parses each into an entry and hands it to ModuleMap::Add,
 * which refuses empty and overlapping ranges; Find's binary search relies on that order. MapsText
 * writes what ParseMaps can read back. ValgrindModules stands apart: it carries state from one log
 * line to the next, so lines must reach it in log order.
 */
#include "program/module_map.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <iterator>

namespace qv::cli {
namespace {

std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

std::string Described(const MapEntry& entry) {
  std::string name = entry.path.empty() ? "(anonymous)" : entry.path;
  return name + " [" + Hex(entry.start) + ", " + Hex(entry.end) + ")";
}

std::string_view TrimmedStart(std::string_view text) {
  size_t first = text.find_first_not_of(" \t");
  return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

// The next whitespace-separated field of `text`, taken off its front.
std::string_view NextField(std::string_view* text) {
  *text = TrimmedStart(*text);
  // Without a further blank find_first_of gives npos, and the minimum makes the field the whole
  // rest; an exhausted line yields empty fields.
  size_t end = std::min(text->find_first_of(" \t"), text->size());
  std::string_view field = text->substr(0, end);
  text->remove_prefix(end);
  return field;
}

// The whole of `text` as a hexadecimal number, with or without "0x".
bool ParseHex(std::string_view text, uint64_t* value) {
  // from_chars takes no "0x" in base 16, so the prefix goes first. A bare "0x" is left as it is
  // and fails below, since parsing stops at the "x".
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
  }
  if (text.empty()) return false;
  auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), *value, 16);
  // Both tests are needed: the status catches values beyond 64 bits, the end pointer trailing
  // characters, as in "12g".
  return status == std::errc() && end == text.data() + text.size();
}

// "START-END PERMS OFFSET DEV INODE [PATH]", the path being the rest.
bool ParseMapLine(std::string_view line, MapEntry* entry) {
  std::string_view range = NextField(&line);
  size_t dash = range.find('-');
  if (dash == std::string_view::npos || !ParseHex(range.substr(0, dash), &entry->start) ||
      !ParseHex(range.substr(dash + 1), &entry->end)) {
    return false;
  }
  entry->perms = std::string(NextField(&line));
  std::string_view offset = NextField(&line);
  std::string_view device = NextField(&line);
  std::string_view inode = NextField(&line);
  // A line cut short leaves its later fields empty and fails here. The device and inode are
  // checked for form but not kept.
  if (entry->perms.size() != 4 || !ParseHex(offset, &entry->offset) ||
      device.find(':') == std::string_view::npos || inode.empty()) {
    return false;
  }
  std::string_view path = TrimmedStart(line);
  while (!path.empty() && (path.back() == ' ' || path.back() == '\r')) path.remove_suffix(1);
  entry->path = std::string(path);
  return true;
}

}  // namespace

bool ModuleMap::Add(MapEntry entry, std::string* error) {
  if (entry.end <= entry.start) {
    *error = "the map's entry " + Described(entry) + " is empty";
    return false;
  }
  // Finds the first held entry that starts beyond the new one. As held entries never overlap, only
  // this one and the one before it can clash. Ends are exclusive: beside [0x1000, 0x2000), a new
  // [0x2000, 0x3000) fits, while one starting at 0x1800 does not.
  auto after =
      std::upper_bound(entries_.begin(), entries_.end(), entry.start,
                       [](uint64_t start, const MapEntry& held) { return start < held.start; });
  const MapEntry* clash = nullptr;
  if (after != entries_.end() && after->start < entry.end) clash = &*after;
  if (after != entries_.begin() && std::prev(after)->end > entry.start) clash = &*std::prev(after);
  if (clash != nullptr) {
    *error = "the map's modules overlap: " + Described(*clash) + " and " + Described(entry);
    return false;
  }
  // Inserting before `after` keeps the list sorted by start, which both binary searches need.
  entries_.insert(after, std::move(entry));
  return true;
}

// The candidate is the last entry starting at or before `address`; the end check rejects addresses
// in a gap after it. The pointer is into the vector, so a later Add may invalidate it.
const MapEntry* ModuleMap::Find(uint64_t address) const {
  auto after = std::upper_bound(entries_.begin(), entries_.end(), address,
                                [](uint64_t at, const MapEntry& held) { return at < held.start; });
  if (after == entries_.begin()) return nullptr;
  const MapEntry& entry = *std::prev(after);
  return address < entry.end ? &entry : nullptr;
}

bool ParseMaps(std::string_view text, ModuleMap* map, std::string* error) {
  uint64_t number = 0;
  while (!text.empty()) {
    size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    // The minimum covers a last line that has no newline, where end + 1 would pass the end of the
    // text.
    text.remove_prefix(std::min(end + 1, text.size()));
    // Blank lines are counted too, so the number in the message matches the text. Entries added
    // before a bad line stay in `map`.
    ++number;
    if (TrimmedStart(line).empty() || TrimmedStart(line) == "\r") continue;
    MapEntry entry;
    std::string why;
    if (!ParseMapLine(line, &entry)) {
      why = "is not of the form START-END PERMS OFFSET DEV INODE [PATH]";
    } else if (!map->Add(std::move(entry), &why)) {
      why = "(" + why + ")";
    } else {
      continue;
    }
    *error = "line " + std::to_string(number) + " of the module map " + why;
    return false;
  }
  return true;
}

std::string MapsText(const ModuleMap& map) {
  std::string text;
  for (const MapEntry& entry : map.entries()) {
    // With four-character permissions the longest line takes 63 characters and the terminator. The
    // path is appended separately because its length has no bound. Device and inode are
    // placeholders, as MapEntry holds neither, in a form that ParseMapLine accepts.
    char fields[96];
    std::snprintf(fields, sizeof fields, "%llx-%llx %s %08llx 00:00 0",
                  static_cast<unsigned long long>(entry.start),
                  static_cast<unsigned long long>(entry.end), entry.perms.c_str(),
                  static_cast<unsigned long long>(entry.offset));
    text += fields;
    if (!entry.path.empty()) text += "    " + entry.path;
    text += '\n';
  }
  return text;
}

std::string OutsideEveryModule(uint64_t address) {
  return "the trace's address " + Hex(address) +
         " lies in no module of the map (a module missing from it? give it with "
         "--module PATH@BASE)";
}

bool ParseModuleOption(std::string_view text, ModuleAt* module, std::string* error) {
  // Searching from the end lets the path itself contain "@": "/opt/a@b/x.so@4871000" gives
  // "/opt/a@b/x.so" and 0x4871000.
  size_t at = text.rfind('@');
  if (at == std::string_view::npos || at == 0 || !ParseHex(text.substr(at + 1), &module->base)) {
    *error =
        "--module takes PATH@BASE, with BASE in hexadecimal (as /lib/libc.so.6@0x4871000), "
        "not '" +
        std::string(text) + "'";
    return false;
  }
  module->path = std::string(text.substr(0, at));
  return true;
}

bool ValgrindModules::Take(std::string_view line) {
  // valgrind's own lines begin "--PID-- " or "==PID== ".
  size_t body = line.find("-- ");
  if (line.size() < 2 || line.substr(0, 2) != "--" || body == std::string_view::npos) return false;
  std::string_view message = TrimmedStart(line.substr(body + 3));
  constexpr std::string_view kReading = "Reading syms from ";
  if (message.substr(0, kReading.size()) == kReading) {
    std::string_view path = message.substr(kReading.size());
    while (!path.empty() && (path.back() == ' ' || path.back() == '\r')) path.remove_suffix(1);
    // A path still waiting from an earlier line is overwritten here, which is how a file without
    // an svma line drops out.
    pending_ = std::string(path);
    awaiting_bias_ = true;
    return true;
  }
  if (!awaiting_bias_ || message.substr(0, 5) != "svma ") return false;
  std::string_view rest = message.substr(5);
  std::string_view svma = NextField(&rest);
  std::string_view avma_word = NextField(&rest);
  std::string_view avma = NextField(&rest);
  if (svma.empty() || svma.back() != ',' || avma_word != "avma") return false;
  uint64_t link = 0;
  uint64_t actual = 0;
  while (!avma.empty() && avma.back() == '\r') avma.remove_suffix(1);
  if (!ParseHex(svma.substr(0, svma.size() - 1), &link) || !ParseHex(avma, &actual)) return false;
  // The difference wraps when avma is below svma, and adding it to a link address wraps back. svma
  // 0x1000 with avma 0x4871000 gives 0x4870000. Clearing the flag makes further svma lines be
  // ignored until the next path.
  modules_.push_back({std::move(pending_), actual - link});
  awaiting_bias_ = false;
  return true;
}

}  // namespace qv::cli
