// The symbols of a process of several modules: each module's functions at
// the address the map gives it, and each piece of code with no file (the
// vDSO) a function of its own, named after its map entry.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_SYMBOLS_MODULE_SYMBOLS_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_SYMBOLS_MODULE_SYMBOLS_H_

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "program/module_map.h"
#include "symbols/symbolizer.h"

namespace qv::cli {

// Where an analysis finds the modules: --maps FILE (else CAPTURE.maps, when
// it exists) and --module PATH@BASE.
struct ModuleOptions {
  std::optional<std::string> maps;
  std::vector<std::string> modules;
};

// The map of the capture `capture`; false with `error` set when a map named
// or found cannot be read, or a module given cannot be placed. An empty map
// when there is none.
bool GatherModuleMap(const std::string& capture, const ModuleOptions& options, ModuleMap* map,
                     std::string* error);

// The functions of every module of `map`; null with `error` set when a
// module's file is missing, of another machine than the first's, or holds no
// functions.
std::unique_ptr<Symbolizer> LoadModuleSymbols(const ModuleMap& map, std::string* error);

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_SYMBOLS_MODULE_SYMBOLS_H_
