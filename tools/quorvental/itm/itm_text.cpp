/*
 * Formats one packet in three ways, appending to the caller's string and keeping no state between
 * calls. The text and JSON forms write the common members themselves and take the rest from a
 * switch over the kind, since `id`, `value` and `flavour` change meaning with it. The binary form
 * writes the same fields for every kind, so its reader must interpret them by the kind byte.
 */
#include "itm/itm_text.h"

#include <fmt/format.h>

#include <iterator>

namespace qv::cli {
namespace {

// The event counter packet's bits by name, lowest first.
constexpr const char* kCounterNames[] = {"cpi", "exc", "sleep", "lsu", "fold", "cyc"};

// Bit i selects name i, so the table must keep the order of ItmCounterBits; bits past the sixth
// are ignored. 0x05 gives cpi,sleep and 0 an empty string.
std::string CounterList(uint64_t bits, const char* separator, bool quoted) {
  std::string list;
  for (size_t i = 0; i < std::size(kCounterNames); ++i) {
    if (!((bits >> i) & 1)) continue;
    if (!list.empty()) list += separator;
    list += quoted ? fmt::format("\"{}\"", kCounterNames[i]) : kCounterNames[i];
  }
  return list;
}

// The kind's own fields as text.
std::string TextFields(const ItmPacket& p) {
  switch (p.kind) {
    case ItmKind::kSync:
    case ItmKind::kOverflow:
      return "";
    case ItmKind::kTimestamp:
      return fmt::format("delta={} tc={}", p.value, p.flavour);
    case ItmKind::kGlobalTimestamp:
      return fmt::format("gts{} value={:#x}{}{}", p.flavour, p.value, p.wrap ? " wrap" : "",
                         p.clock_changed ? " clock-change" : "");
    case ItmKind::kExtension:
      return fmt::format("{}={}", p.flavour == kExtensionHardware ? "hardware" : "page", p.id);
    case ItmKind::kSoftware:
      // The width includes the 0x prefix, which leaves two digits for each payload byte: size 2
      // and value 0x1f print as 0x001f, width 6.
      return fmt::format("port={} size={} value={:#0{}x}", p.id, p.size, p.value, 2 + 2 * p.size);
    case ItmKind::kEventCounter:
      return fmt::format("wrapped={}", CounterList(p.value, ",", false));
    case ItmKind::kException:
      return fmt::format("number={} event={}", p.id, ExceptionEventName(p.flavour));
    case ItmKind::kPcSample:
      return p.flavour == kPcSleep ? "sleep" : fmt::format("pc={:#010x}", p.value);
    case ItmKind::kData:
      return fmt::format("comparator={} what={} value={:#0{}x}", p.id, DataWhatName(p.flavour),
                         p.value, 2 + 2 * p.size);
  }
  return "";
}

// The kind's own fields as JSON members, each with a leading comma.
std::string JsonFields(const ItmPacket& p) {
  switch (p.kind) {
    case ItmKind::kSync:
    case ItmKind::kOverflow:
      return "";
    case ItmKind::kTimestamp:
      return fmt::format(",\"delta\":{},\"tc\":{}", p.value, p.flavour);
    case ItmKind::kGlobalTimestamp:
      return fmt::format(",\"form\":{},\"value\":{},\"wrap\":{},\"clock_change\":{}", p.flavour,
                         p.value, p.wrap, p.clock_changed);
    case ItmKind::kExtension:
      return fmt::format(",\"{}\":{}", p.flavour == kExtensionHardware ? "hardware" : "page", p.id);
    case ItmKind::kSoftware:
      return fmt::format(",\"port\":{},\"value\":{},\"size\":{}", p.id, p.value, p.size);
    case ItmKind::kEventCounter:
      return fmt::format(",\"wrapped\":[{}]", CounterList(p.value, ",", true));
    case ItmKind::kException:
      return fmt::format(",\"number\":{},\"event\":\"{}\"", p.id, ExceptionEventName(p.flavour));
    case ItmKind::kPcSample:
      return p.flavour == kPcSleep ? ",\"sleep\":true" : fmt::format(",\"pc\":{}", p.value);
    case ItmKind::kData:
      return fmt::format(",\"comparator\":{},\"what\":\"{}\",\"value\":{}", p.id,
                         DataWhatName(p.flavour), p.value);
  }
  return "";
}

}  // namespace

void AppendPacketText(const ItmPacket& p, std::string* out) {
  std::string time = p.time == kUntimed ? "-" : fmt::format("{}", p.time);
  fmt::format_to(std::back_inserter(*out), "{:>10} {:>12} {:<16} {}\n", p.position, time,
                 ItmKindName(p.kind), TextFields(p));
}

void AppendPacketBinary(const ItmPacket& p, std::string* out) {
  // Low byte first, whatever the host's byte order: put(0x0102, 4) appends 02 01 00 00.
  auto put = [out](uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  put(p.position, 8);
  // The cast keeps the bit pattern, so kUntimed (-1) becomes eight 0xFF bytes.
  put(static_cast<uint64_t>(p.time), 8);
  put(p.value, 8);
  put(p.id, 4);
  put(static_cast<uint8_t>(p.kind), 1);
  put(p.size, 1);
  put(p.flavour, 1);
  // This byte completes the record: 8 + 8 + 8 + 4 + 1 + 1 + 1 + 1 = kPacketBinaryBytes.
  put((p.wrap ? 1u : 0u) | (p.clock_changed ? 2u : 0u), 1);
}

void AppendPacketJson(const ItmPacket& p, std::string* out) {
  // JsonFields follows the kind directly because its text brings its own leading comma, and is
  // empty for a kind without fields.
  fmt::format_to(std::back_inserter(*out), "{{\"kind\":\"{}\"{},\"position\":{}",
                 ItmKindName(p.kind), JsonFields(p), p.position);
  if (p.time != kUntimed) fmt::format_to(std::back_inserter(*out), ",\"time\":{}", p.time);
  *out += "}\n";
}

}  // namespace qv::cli
