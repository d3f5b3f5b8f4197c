/*
 * Builds one JSON document piece by piece: the constructor opens the event array, Add appends
 * events and End closes it, while Take may drain the text at any point between. Exception packets
 * go through `stack_`, which reports back through Began and Ended. Events are stamped with
 * `last_`, which never decreases, so Add must update it before it handles a packet.
 */
#include "itm/itm_trace_events.h"

#include <fmt/format.h>

#include "util/json_text.h"

namespace qv::cli {
namespace {

constexpr int kExceptionTrack = 1;
constexpr int kPortTracks = 100;  // port N on track 100 + N

std::string Quoted(const std::string& text) {
  return JsonText(nlohmann::json(text));
}

}  // namespace

ItmTraceEvents::ItmTraceEvents(std::string file, std::function<std::string(uint32_t)> name_of,
                               double rate)
    : name_of_(std::move(name_of)), rate_(rate) {
  // The array's first entry has no comma before it, so everything appended later starts with one.
  text_ = fmt::format(
      "{{\"displayTimeUnit\":\"ns\",\"traceEvents\":[\n"
      "{{\"name\":\"process_name\",\"ph\":\"M\",\"pid\":1,\"args\":{{\"name\":{}}}}}",
      Quoted(file));
  text_ += fmt::format(
      ",\n{{\"name\":\"thread_name\",\"ph\":\"M\",\"pid\":1,\"tid\":{},"
      "\"args\":{{\"name\":\"exceptions\"}}}}",
      kExceptionTrack);
}

double ItmTraceEvents::Micros(int64_t cycles) const {
  // At a rate of 48000000, 96 cycles become 2 microseconds.
  return rate_ > 0 ? static_cast<double>(cycles) * 1e6 / rate_ : static_cast<double>(cycles);
}

double ItmTraceEvents::Micros(const ItmPacket& p) const {
  if (p.time == kUntimed) return static_cast<double>(p.position);
  return Micros(p.time);
}

void ItmTraceEvents::Event(const std::string& body) {
  text_ += ",\n";
  text_ += body;
  ++events_;
}

void ItmTraceEvents::Began(const Activation& a) {
  std::string name = name_of_(a.number);
  if (name.empty()) name = fmt::format("exception {}", a.number);
  Event(fmt::format(
      "{{\"name\":{},\"ph\":\"B\",\"pid\":1,\"tid\":{},\"ts\":{},\"args\":{{\"number\":{}}}}}",
      Quoted(name), kExceptionTrack, last_, a.number));
}

// An "E" event carries no name: it closes the latest "B" still open on its track, so inner
// handlers must end before outer ones.
void ItmTraceEvents::Ended(const Activation&, int64_t, bool unseen) {
  Event(fmt::format("{{\"ph\":\"E\",\"pid\":1,\"tid\":{},\"ts\":{}{}}}", kExceptionTrack, last_,
                    unseen ? ",\"args\":{\"exit\":\"lost\"}" : ""));
}

void ItmTraceEvents::Add(std::span<const ItmPacket> packets) {
  for (ItmPacket p : packets) {
    // Once a stream is laid out by position, it stays so: time and
    // position do not mix on one axis.
    if (p.time == kUntimed) by_position_ = true;
    if (by_position_) p.time = kUntimed;
    double now = Micros(p);
    // Keeps the axis from running backwards: with `last_` at 5000, a packet at 1200 is drawn at
    // 5000.
    if (now > last_) last_ = now;
    switch (p.kind) {
      case ItmKind::kException:
        stack_.Event(p, *this);
        break;
      case ItmKind::kSoftware:
        // True only for a port's first write, which names its track; this metadata bypasses Event
        // and is not counted in `events_`.
        if (ports_.insert(p.id).second) {
          text_ += fmt::format(
              ",\n{{\"name\":\"thread_name\",\"ph\":\"M\",\"pid\":1,\"tid\":{},"
              "\"args\":{{\"name\":\"port {}\"}}}}",
              kPortTracks + p.id, p.id);
        }
        Event(fmt::format(
            "{{\"name\":\"port {}\",\"ph\":\"i\",\"s\":\"t\",\"pid\":1,\"tid\":{},\"ts\":{},"
            "\"args\":{{\"value\":{},\"size\":{}}}}}",
            p.id, kPortTracks + p.id, last_, p.value, p.size));
        break;
      case ItmKind::kPcSample:
        Event(fmt::format(
            "{{\"name\":\"pc\",\"ph\":\"C\",\"pid\":1,\"ts\":{},\"args\":{{\"{}\":{}}}}}", last_,
            p.flavour == kPcSleep ? "sleep" : "pc", p.flavour == kPcSleep ? 1 : p.value));
        break;
      default:
        break;
    }
  }
}

// A made-up return to exception 0, thread mode, makes the stack end what still runs. Those events
// belong inside the array, so this precedes the closing brackets, and nothing may be added
// afterwards.
void ItmTraceEvents::End() {
  ItmPacket thread;
  thread.kind = ItmKind::kException;
  thread.flavour = static_cast<uint8_t>(ExceptionEvent::kReturn);
  thread.id = 0;
  thread.time = kUntimed;
  stack_.Event(thread, *this);
  text_ += "\n]}\n";
}

}  // namespace qv::cli
