/*
 * Turns the module options into a map, and the map into one function table for the whole process.
 * GatherModuleMap takes at most one map file, then adds the modules given singly.
 * LoadModuleSymbols walks the entries, reading each distinct path once. Both stop at the first
 * failure.
 */
#include "symbols/module_symbols.h"

#include <fmt/format.h>

#include <fstream>
#include <set>
#include <iterator>

#include "program/module_files.h"
#include "symbols/function_table.h"

namespace qv::cli {
namespace {

bool ReadMapFile(const std::string& path, ModuleMap* map, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.is_open() || in.bad()) {
    *error = fmt::format("{}: cannot read the module map", path);
    return false;
  }
  if (ParseMaps(text, map, error)) return true;
  *error = fmt::format("{}: {}", path, *error);
  return false;
}

// Code with no file: "[vdso]", "[anon:...]" or a mapping without a path.
bool HasNoFile(const MapEntry& entry) {
  return entry.path.empty() || entry.path.front() == '[';
}

}  // namespace

bool GatherModuleMap(const std::string& capture, const ModuleOptions& options, ModuleMap* map,
                     std::string* error) {
  // The map beside the capture is tried only when none is named; if it cannot be opened it counts
  // as absent, while a named one that cannot be opened is an error.
  if (options.maps) {
    if (!ReadMapFile(*options.maps, map, error)) return false;
  } else if (std::string beside = capture + ".maps"; std::ifstream(beside)) {
    if (!ReadMapFile(beside, map, error)) return false;
  }
  for (const std::string& text : options.modules) {
    ModuleAt module;
    MapEntry entry;
    if (!ParseModuleOption(text, &module, error) || !CodeEntryOfModule(module, &entry, error) ||
        !map->Add(std::move(entry), error)) {
      return false;
    }
  }
  return true;
}

std::unique_ptr<Symbolizer> LoadModuleSymbols(const ModuleMap& map, std::string* error) {
  std::vector<FunctionSymbol> functions;
  std::optional<uint16_t> machine;
  std::set<std::string> read;
  for (const MapEntry& entry : map.entries()) {
    if (HasNoFile(entry)) {
      // An entry 0x7000-0x9000 without a path becomes "[anonymous 0x7000]" of size 0x2000, so
      // 0x7010 shows as "[anonymous 0x7000]+0x10".
      std::string name =
          entry.path.empty() ? fmt::format("[anonymous {:#x}]", entry.start) : entry.path;
      functions.push_back({std::move(name), entry.start, entry.end - entry.start, 0});
      continue;
    }
    // A module's first entry places it; the others are more of the same file.
    if (!read.insert(entry.path).second) continue;
    ProgramImage image;
    if (!ReadModule(entry, machine, &image, error)) return nullptr;
    machine = image.machine;
    // A file that yields no functions becomes one function named by its path, covering this entry
    // alone, so addresses there still show as path+offset.
    if (image.functions.empty()) {
      functions.push_back({entry.path, entry.start, entry.end - entry.start, 0});
    }
    functions.insert(functions.end(), std::make_move_iterator(image.functions.begin()),
                     std::make_move_iterator(image.functions.end()));
  }
  if (functions.empty()) {
    *error = "the module map holds no module";
    return nullptr;
  }
  return std::make_unique<FunctionTable>(std::move(functions));
}

}  // namespace qv::cli
