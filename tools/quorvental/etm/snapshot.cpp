/*
 * Loads a trace snapshot, a directory of .ini files, into one Snapshot of memory images, buffers
 * and sources. LoadSnapshot reads snapshot.ini, then each device file it lists, then the trace
 * metadata file, whose buffers must be read before its sources because each source is checked
 * against them. The devices live just for the load: a source takes its registers and type from its
 * device and its core kind from another. Failures return false with a message in `error`, mostly
 * naming the file, and the first one ends the load.
 */
#include "etm/snapshot.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <set>
#include <sstream>

namespace qv::cli {
namespace {

// An .ini file: its sections, each a list of key=value in file order. Section
// names are kept in lower case, since the snapshots in use differ in case.
struct IniFile {
  std::string path;
  // Lists and not maps, so that file order and repeated names survive; the lookups below give the
  // first match.
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> sections;

  // Compares exactly, so the name must be given in lower case. The pointer leads into `sections`
  // and holds as long as that list is not changed.
  const std::vector<std::pair<std::string, std::string>>* Section(const std::string& name) const {
    for (const auto& [section, entries] : sections)
      if (section == name) return &entries;
    return nullptr;
  }
  // A key that is present with nothing after its '=' gives an empty string, not nullopt. Keys keep
  // the case they have in the file.
  std::optional<std::string> Value(const std::string& section, const std::string& key) const {
    const auto* entries = Section(section);
    if (!entries) return std::nullopt;
    for (const auto& [k, v] : *entries)
      if (k == key) return v;
    return std::nullopt;
  }
};

std::string Lower(std::string text) {
  // The lambda takes an unsigned char because std::tolower is undefined for negative values, which
  // a plain char above 0x7F can be.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string Trimmed(const std::string& text) {
  // The '\r' is in the set so that files with CRLF line ends read like others, as getline leaves
  // it on the line.
  size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

bool ReadIni(const std::string& path, IniFile* ini, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = fmt::format("{}: cannot be read", path);
    return false;
  }
  ini->path = path;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    line = Trimmed(line);
    // Comments are whole lines only; a ';' after a value stays part of the value.
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      // A lone "[" fails here as well, so the substr below has at least two characters to work
      // with. "[Trace_Buffers]" is stored as "trace_buffers".
      if (line.back() != ']') {
        *error = fmt::format("{}:{}: a section name without its ']'", path, number);
        return false;
      }
      ini->sections.push_back({Lower(Trimmed(line.substr(1, line.size() - 2))), {}});
      continue;
    }
    // Splits at the first '=', so a value may hold more of them: "a=b=c" gives the key "a" and the
    // value "b=c". A pair before the first section has nowhere to go and is refused.
    size_t equals = line.find('=');
    if (equals == std::string::npos || ini->sections.empty()) {
      *error = fmt::format("{}:{}: neither a [section] nor a key=value line", path, number);
      return false;
    }
    ini->sections.back().second.push_back(
        {Trimmed(line.substr(0, equals)), Trimmed(line.substr(equals + 1))});
  }
  return true;
}

// Takes decimal, or hex after 0x: "0x1F" gives 31, and "010" gives 10, as a leading zero does not
// mean octal. The prefix is cut off because from_chars does not accept it.
std::optional<uint64_t> ParseNumber(const std::string& text) {
  std::string digits = text;
  int base = 10;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    digits = digits.substr(2);
    base = 16;
  }
  uint64_t value = 0;
  const char* end = digits.data() + digits.size();
  auto [stop, ec] = std::from_chars(digits.data(), end, value, base);
  // The whole text must be used up and fit 64 bits, so "12k", "-1", "0x" and an empty string give
  // nullopt.
  if (ec != std::errc() || stop != end || digits.empty()) return std::nullopt;
  return value;
}

// Paths in the .ini files are relative to the snapshot's directory: "snap" and "cpu.ini" give
// "snap/cpu.ini", while an absolute path stays as it is.
std::string Joined(const std::string& dir, const std::string& file) {
  if (dir.empty() || file.empty() || file[0] == '/') return file;
  return dir.back() == '/' ? dir + file : dir + '/' + file;
}

bool Required(const IniFile& ini, const std::string& section, const std::string& key,
              std::string* value, std::string* error) {
  std::optional<std::string> found = ini.Value(section, key);
  // An empty value counts as missing. `value` is written only on success.
  if (!found || found->empty()) {
    *error = fmt::format("{}: [{}] has no {}", ini.path, section, key);
    return false;
  }
  *value = *found;
  return true;
}

// The cores the decoders know, by the name a device file gives.
std::optional<CoreKind> CoreKindOf(const std::string& type) {
  // Matched exactly, case included. The number is the architecture, with 83 for v8.3, and the
  // letter the profile; AddSource in the decoder translates both, so a new architecture number
  // needs a case there too.
  static const std::map<std::string, CoreKind> kCores = {
      {"Cortex-A77", {83, 'A'}}, {"Cortex-A76", {83, 'A'}}, {"Cortex-A75", {83, 'A'}},
      {"Cortex-A73", {8, 'A'}},  {"Cortex-A72", {8, 'A'}},  {"Cortex-A65", {83, 'A'}},
      {"Cortex-A57", {8, 'A'}},  {"Cortex-A55", {83, 'A'}}, {"Cortex-A53", {8, 'A'}},
      {"Cortex-A35", {8, 'A'}},  {"Cortex-A32", {8, 'A'}},  {"Cortex-A17", {7, 'A'}},
      {"Cortex-A15", {7, 'A'}},  {"Cortex-A12", {7, 'A'}},  {"Cortex-A9", {7, 'A'}},
      {"Cortex-A8", {7, 'A'}},   {"Cortex-A7", {7, 'A'}},   {"Cortex-A5", {7, 'A'}},
      {"Cortex-R52", {8, 'R'}},  {"Cortex-R8", {7, 'R'}},   {"Cortex-R7", {7, 'R'}},
      {"Cortex-R5", {7, 'R'}},   {"Cortex-R4", {7, 'R'}},   {"Cortex-M33", {8, 'M'}},
      {"Cortex-M23", {8, 'M'}},  {"Cortex-M0", {7, 'M'}},   {"Cortex-M0+", {7, 'M'}},
      {"Cortex-M3", {7, 'M'}},   {"Cortex-M4", {7, 'M'}},   {"Cortex-M7", {7, 'M'}},
      {"ARMv7-A", {7, 'A'}},     {"ARMv7-R", {7, 'R'}},     {"ARMv7-M", {7, 'M'}},
      {"ARMv8-A", {8, 'A'}},     {"ARMv8.3-A", {83, 'A'}},  {"ARMv8-R", {8, 'R'}},
      {"ARMv8-M", {8, 'M'}}};
  auto it = kCores.find(type);
  if (it == kCores.end()) return std::nullopt;
  return it->second;
}

// Matches the start of the type in any case, so "ETM4.1" gives kEtmV4. The two negative answers
// differ: kUnsupported keeps the source in the snapshot without decoding it, while nullopt makes
// MakeSource fail the load.
std::optional<TraceProtocol> ProtocolOf(const std::string& type) {
  std::string t = Lower(type);
  if (t.rfind("etm4", 0) == 0) return TraceProtocol::kEtmV4;
  if (t.rfind("etm3", 0) == 0) return TraceProtocol::kEtmV3;
  if (t.rfind("ptm", 0) == 0 || t.rfind("pft", 0) == 0) return TraceProtocol::kPtm;
  if (t.rfind("stm", 0) == 0 || t.rfind("itm", 0) == 0 || t.rfind("ete", 0) == 0) {
    return TraceProtocol::kUnsupported;
  }
  return std::nullopt;
}

// The register of the trace ID, by protocol: its low 7 bits are the ID.
std::optional<uint8_t> TraceIdOf(const TraceSource& source) {
  auto read = [&](const char* name) -> std::optional<uint8_t> {
    auto it = source.registers.find(name);
    if (it == source.registers.end()) return std::nullopt;
    // The mask drops whatever stands above the ID: 0x110 gives 0x10.
    return static_cast<uint8_t>(it->second & 0x7F);
  };
  switch (source.protocol) {
    case TraceProtocol::kEtmV4:
      return read("TRCTRACEIDR");
    case TraceProtocol::kEtmV3:
    case TraceProtocol::kPtm:
      return read("ETMTRACEIDR");
    case TraceProtocol::kUnsupported:
      break;
  }
  // STM and ITM keep the ID in bits 22:16 of their control register.
  for (const char* control : {"STMTCSR", "ITM_CTRL"}) {
    if (auto it = source.registers.find(control); it != source.registers.end()) {
      // For example, 0x00130001 shifted by 16 and masked gives the ID 0x13.
      return static_cast<uint8_t>((it->second >> 16) & 0x7F);
    }
  }
  // The last resort for an unsupported source with neither control register; nullopt if this one
  // is missing as well.
  return read("TRCTRACEIDR");
}

// What one device file gives. It serves both for trace sources and for cores, as
// [core_trace_sources] looks up its cores among the same devices.
struct Device {
  std::string name, cls, type;
  std::map<std::string, uint64_t> registers;
  std::vector<MemoryImage> memory;
};

bool ReadRegisters(const IniFile& ini, Device* device, std::string* error) {
  const auto* regs = ini.Section("regs");
  // A device without registers is accepted here. If it is used as a source, MakeSource fails for
  // want of a trace ID.
  if (!regs) return true;
  for (const auto& [key, value] : *regs) {
    // Cuts a suffix in brackets: "TRCIDR0(0x78)" is stored as "TRCIDR0", the name the decoder asks
    // for. Without a bracket, find gives npos and the whole key is kept. For a name listed twice
    // the last value wins.
    std::string name = Trimmed(key.substr(0, key.find('(')));
    std::optional<uint64_t> number = ParseNumber(value);
    if (!number) {
      *error = fmt::format("{}: register {} is not a number: '{}'", ini.path, name, value);
      return false;
    }
    device->registers[name] = *number;
  }
  return true;
}

bool ReadMemory(const IniFile& ini, const std::string& dir, Device* device, std::string* error) {
  for (const auto& [section, entries] : ini.sections) {
    // A prefix match, so that a device may have several dumps, such as [dump1] and [dump2].
    if (section.rfind("dump", 0) != 0) continue;
    MemoryImage image;
    std::string file, address;
    if (!Required(ini, section, "file", &file, error) ||
        !Required(ini, section, "address", &address, error)) {
      return false;
    }
    image.path = Joined(dir, file);
    std::optional<uint64_t> at = ParseNumber(address);
    std::optional<std::string> length = ini.Value(section, "length");
    std::optional<std::string> offset = ini.Value(section, "offset");
    // An absent length stays empty, which AddMemory takes as up to the end of the file, and an
    // absent offset is 0. A length that is present but does not parse also ends up empty, so the
    // check below looks at the text as well to tell the two apart.
    std::optional<uint64_t> length_value = length ? ParseNumber(*length) : std::nullopt;
    std::optional<uint64_t> offset_value =
        offset ? ParseNumber(*offset) : std::optional<uint64_t>(0);
    if (!at || (length && !length_value) || !offset_value) {
      *error = fmt::format("{}: [{}] has an address, length or offset that is not a number",
                           ini.path, section);
      return false;
    }
    image.address = *at;
    image.offset = *offset_value;
    image.length = length_value;
    device->memory.push_back(image);
  }
  return true;
}

bool ReadDevice(const std::string& dir, const std::string& file, Device* device,
                std::string* error) {
  IniFile ini;
  if (!ReadIni(Joined(dir, file), &ini, error)) return false;
  if (!Required(ini, "device", "name", &device->name, error) ||
      !Required(ini, "device", "class", &device->cls, error) ||
      !Required(ini, "device", "type", &device->type, error)) {
    return false;
  }
  // Memory is read only if the registers were.
  return ReadRegisters(ini, device, error) && ReadMemory(ini, dir, device, error);
}

bool ReadBuffers(const IniFile& trace, const std::string& dir, Snapshot* snapshot,
                 std::string* error) {
  std::string list;
  if (!Required(trace, "trace_buffers", "buffers", &list, error)) return false;
  std::stringstream names(list);
  std::string section;
  while (std::getline(names, section, ',')) {
    // Lowered to match the stored section names. The list "Buffer0, Buffer1" therefore leads to
    // [buffer0] and [buffer1], and a trailing comma adds nothing.
    section = Lower(Trimmed(section));
    if (section.empty()) continue;
    TraceBufferFile buffer;
    std::string file;
    if (!trace.Section(section)) {
      *error = fmt::format("{}: buffer {} has no [{}] section", trace.path, section, section);
      return false;
    }
    if (!Required(trace, section, "name", &buffer.name, error) ||
        !Required(trace, section, "file", &file, error) ||
        !Required(trace, section, "format", &buffer.format, error)) {
      return false;
    }
    buffer.path = Joined(dir, file);
    // The decoder's Open tests for two of these formats and takes anything else as the third, so a
    // new format must be handled there before it is let through here.
    if (buffer.format != "coresight" && buffer.format != "dstream_coresight" &&
        buffer.format != "source_data") {
      *error = fmt::format(
          "{}: buffer {} has format '{}'; known are coresight, "
          "dstream_coresight and source_data",
          trace.path, buffer.name, buffer.format);
      return false;
    }
    snapshot->buffers.push_back(buffer);
  }
  return true;
}

// The source named `name` from the devices, with its protocol and ID.
bool MakeSource(const std::map<std::string, Device>& devices, const IniFile& trace,
                const std::string& name, const std::string& buffer, TraceSource* source,
                std::string* error) {
  auto it = devices.find(name);
  if (it == devices.end()) {
    *error = fmt::format("{}: source {} is not a device of the snapshot", trace.path, name);
    return false;
  }
  const Device& device = it->second;
  std::optional<TraceProtocol> protocol = ProtocolOf(device.type);
  if (!protocol) {
    *error = fmt::format(
        "{}: source {} has the unknown type '{}'; known are ETM3.x, PTM1.x, "
        "ETM4.x (and STM, ITM, ETE, listed but not decoded)",
        trace.path, name, device.type);
    return false;
  }
  // TraceIdOf reads the protocol and the registers from the source, so both must be filled in
  // before it is called.
  source->name = name;
  source->type = device.type;
  source->protocol = *protocol;
  source->registers = device.registers;
  source->buffer = buffer;
  std::optional<uint8_t> id = TraceIdOf(*source);
  if (!id) {
    *error = fmt::format("source {} ({}) has no trace ID register", name, device.type);
    return false;
  }
  source->trace_id = *id;
  return true;
}

bool ReadSources(const IniFile& trace, const std::map<std::string, Device>& devices,
                 Snapshot* snapshot, std::string* error) {
  const auto* source_buffers = trace.Section("source_buffers");
  if (!source_buffers) {
    *error = fmt::format("{}: no [source_buffers] section", trace.path);
    return false;
  }
  for (const auto& [name, buffer] : *source_buffers) {
    // The entry must give the buffer's `name` value, exactly as written, not the name of its
    // section. The lambda renames `buffer` in its capture because C++17 does not let a lambda
    // capture a structured binding directly.
    bool known =
        std::any_of(snapshot->buffers.begin(), snapshot->buffers.end(),
                    [&wanted = buffer](const TraceBufferFile& b) { return b.name == wanted; });
    if (!known) {
      *error = fmt::format("{}: source {} writes into {}, which is not a listed buffer", trace.path,
                           name, buffer);
      return false;
    }
    TraceSource source;
    if (!MakeSource(devices, trace, name, buffer, &source, error)) return false;
    snapshot->sources.push_back(source);
  }
  // Lets the loop below run zero times when the section is absent. Such sources keep an empty core
  // and the default core kind.
  static const std::vector<std::pair<std::string, std::string>> kNone;
  const auto* cores = trace.Section("core_trace_sources");
  for (const auto& [core, source_name] : cores ? *cores : kNone) {
    auto source =
        std::find_if(snapshot->sources.begin(), snapshot->sources.end(),
                     [&wanted = source_name](const TraceSource& s) { return s.name == wanted; });
    if (source == snapshot->sources.end()) continue;  // a source that wrote into no buffer
    auto device = devices.find(core);
    if (device == devices.end()) {
      *error = fmt::format("{}: core {} of source {} is not a device of the snapshot", trace.path,
                           core, source_name);
      return false;
    }
    // An unknown core type fails the load only when the core is tied to a listed source; other
    // devices may have types this table lacks.
    std::optional<CoreKind> kind = CoreKindOf(device->second.type);
    if (!kind) {
      *error = fmt::format("{}: core {} has the unknown type '{}'", trace.path, core,
                           device->second.type);
      return false;
    }
    source->core = core;
    source->core_type = device->second.type;
    source->core_kind = *kind;
  }
  return true;
}

}  // namespace

const char* ProtocolName(TraceProtocol protocol) {
  switch (protocol) {
    case TraceProtocol::kEtmV3:
      return "etmv3";
    case TraceProtocol::kPtm:
      return "ptm";
    case TraceProtocol::kEtmV4:
      return "etmv4";
    case TraceProtocol::kUnsupported:
      break;
  }
  return "unsupported";
}

// Gathers the IDs while it searches, so that a failure can list them, as in "0x10 (ETM_0), 0x11
// (ETM_1)". A source that cannot be decoded counts as a match too.
bool HasTraceId(const Snapshot& snapshot, uint8_t id, std::string* error) {
  std::string ids;
  for (const TraceSource& s : snapshot.sources) {
    if (s.trace_id == id) return true;
    ids += fmt::format("{}{:#x} ({})", ids.empty() ? "" : ", ", s.trace_id, s.name);
  }
  *error = fmt::format("{}: no source has trace ID {:#x}; the sources are {}", snapshot.dir, id,
                       ids.empty() ? "none" : ids);
  return false;
}

// A register that is absent and one that holds 0 look the same to the caller.
uint64_t SourceRegister(const TraceSource& source, const std::string& name) {
  auto it = source.registers.find(name);
  return it == source.registers.end() ? 0 : it->second;
}

// Clears *snapshot first, so nothing from an earlier load remains. After a failure it may be
// partly filled and should not be used.
bool LoadSnapshot(const std::string& dir, Snapshot* snapshot, std::string* error) {
  IniFile top, trace;
  *snapshot = Snapshot{};
  snapshot->dir = dir;
  if (!ReadIni(Joined(dir, "snapshot.ini"), &top, error)) return false;
  std::string metadata;
  if (!Required(top, "trace", "metadata", &metadata, error)) return false;
  const auto* list = top.Section("device_list");
  if (!list) {
    *error = fmt::format("{}: no [device_list] section", top.path);
    return false;
  }
  std::map<std::string, Device> devices;
  // Cores that share memory name the same image in their device files; this set keeps one of each.
  // The length is not part of the key, so of two entries that differ only in length the first is
  // kept.
  std::set<std::tuple<std::string, uint64_t, uint64_t>> images;
  for (const auto& [key, file] : *list) {
    Device device;
    if (!ReadDevice(dir, file, &device, error)) return false;
    for (const MemoryImage& image : device.memory) {
      if (images.insert({image.path, image.address, image.offset}).second) {
        snapshot->memory.push_back(image);
      }
    }
    // Keyed by the name inside the device file, not by the key in [device_list], since the trace
    // metadata refers to devices by that name. A repeated name replaces the earlier device.
    devices[device.name] = device;
  }
  if (!ReadIni(Joined(dir, metadata), &trace, error)) return false;
  return ReadBuffers(trace, dir, snapshot, error) && ReadSources(trace, devices, snapshot, error);
}

}  // namespace qv::cli
