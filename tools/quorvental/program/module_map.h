// The modules of a traced process: where each file (the program, its
// interpreter, its libraries) and each piece of code with no file (the vDSO)
// lay in the trace's address space. The map is kept in the form of
// /proc/PID/maps, one mapping a line, so that a map taken from a live process
// serves as well as one the import wrote beside its capture.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_PROGRAM_MODULE_MAP_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_PROGRAM_MODULE_MAP_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv::cli {

// One line of the map: [start, end) of the file `path` from `offset` on, or of
// code with no file when `path` is empty or bracketed ("[vdso]").
struct MapEntry {
  uint64_t start = 0;
  uint64_t end = 0;
  std::string perms = "r-xp";
  uint64_t offset = 0;
  std::string path;
};

class ModuleMap {
 public:
  // False with `error` set when the entry is empty or overlaps one held.
  bool Add(MapEntry entry, std::string* error);
  // The entry that holds `address`, or null.
  const MapEntry* Find(uint64_t address) const;
  const std::vector<MapEntry>& entries() const { return entries_; }

 private:
  std::vector<MapEntry> entries_;  // by start, none overlapping
};

// Reads a map in the form of /proc/PID/maps; false with `error` naming the
// line that is not of that form or whose mapping overlaps an earlier one.
bool ParseMaps(std::string_view text, ModuleMap* map, std::string* error);
// The map in the form ParseMaps reads.
std::string MapsText(const ModuleMap& map);

// The message for an address of the trace that lies in no module of the map.
std::string OutsideEveryModule(uint64_t address);

// A module given by hand, --module PATH@BASE: the file and where its lowest
// loadable segment lay.
struct ModuleAt {
  std::string path;
  uint64_t base = 0;
};
bool ParseModuleOption(std::string_view text, ModuleAt* module, std::string* error);

// A file that valgrind (-v -v -v) read the symbols of: the lines
// "Reading syms from PATH" and "   svma 0x…, avma 0x…" give the file and the
// bias by which its code was moved (avma - svma).
struct LoadedModule {
  std::string path;
  uint64_t bias = 0;
};

// Picks valgrind's module lines out of its log, line by line.
class ValgrindModules {
 public:
  // Takes one line of the log (without its end of line); true when it was one
  // of the module lines.
  bool Take(std::string_view line);
  const std::vector<LoadedModule>& modules() const { return modules_; }

 private:
  std::vector<LoadedModule> modules_;
  // A "Reading syms" line came, its svma line not yet: a file valgrind could
  // not place is left out.
  std::string pending_;
  bool awaiting_bias_ = false;
};

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_PROGRAM_MODULE_MAP_H_
