// The files of a module map: where each module's code lay (from its ELF
// file's executable sections) and its functions, read from the separate
// debug file that its build ID names where one is installed
// (/usr/lib/debug/.build-id/XX/REST.debug, as Debian's -dbg packages place
// them), else from the module itself.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_PROGRAM_MODULE_FILES_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_PROGRAM_MODULE_FILES_H_

#include <cstdint>
#include <optional>
#include <string>

#include "elf/elf_image.h"
#include "program/module_map.h"
#include "program/program.h"

namespace qv::cli {

// The map entry of a module's code, its executable sections moved by `bias`.
bool CodeEntryOfBias(const std::string& path, uint64_t bias, MapEntry* entry, std::string* error);
// The same for --module PATH@BASE, BASE being where its lowest loadable
// segment lay.
bool CodeEntryOfModule(const ModuleAt& module, MapEntry* entry, std::string* error);

// The separate debug file of `elf`, by its build ID, when one is installed.
std::optional<std::string> DebugFileOf(const ElfImage& elf);

// The functions of the module of `entry`, moved to where the entry says it
// lay (none when it is stripped); false with `error` set when its file is
// missing or is of another machine than `machine` (when given).
bool ReadModule(const MapEntry& entry, std::optional<uint16_t> machine, ProgramImage* image,
                std::string* error);

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_PROGRAM_MODULE_FILES_H_
