// serve: one live source read once and its bytes handed to every TCP client,
// each from the moment it connects, so that several tools (top, capture, any
// reader of a TCP stream) watch one probe. With --record the bytes are
// captured as well, by a capture that runs as capture runs it.
#include <fmt/core.h>

#include <chrono>
#include <memory>
#include <vector>

#include "capture/capture_options.h"
#include "capture/capture_run.h"
#include "commands/command.h"
#include "live/stream_hub.h"
#include "platform/system.h"
#include "platform/tcp_server.h"
#include "sources/source.h"
#include "util/formats.h"
#include "util/option_checks.h"
#include "util/report.h"

namespace qv::cli {
namespace {

// How long the clients get to take what waits for them once the source has ended.
constexpr std::chrono::milliseconds kLinger{2000};
constexpr size_t kReadBytes = 1u << 16;
// A wait for the source's next bytes, as long as waits go: only its end, a
// stop or the bytes end it.
constexpr std::chrono::hours kSourceWait{24};

struct ServeOptions {
  CaptureOptions capture;  // input; with --record, the output and the format
  std::string record;
  uint32_t port = 0;
  std::string bind = "127.0.0.1";
  bool bind_given = false;
  uint64_t max_behind = 8u << 20;
};

bool IsLoopback(const std::string& address) {
  return address == "localhost" || address == "::1" || address.rfind("127.", 0) == 0;
}

// Hands what the capture takes to the clients; the hub's thread serves them.
class ServeWatch final : public CaptureWatch {
 public:
  explicit ServeWatch(StreamHub& hub) : hub_(hub) {}
  void Taken(const uint8_t* data, size_t size) override { hub_.Feed(data, size); }
  void Started(uint64_t) override {}
  bool Look() override { return false; }
  void Ended(const CaptureSource&, bool) override {}

 private:
  StreamHub& hub_;
};

// Without --record: the source read here, in the bytes it gives.
int ServeSource(const ServeOptions& options, StreamHub& hub) {
  const std::string& input = options.capture.input;
  std::string problem;
  if (IsAddressInput(input, &problem) && !problem.empty()) return Fail("{}: {}", input, problem);
  CaptureSource* source = OpenSource(input, {1, options.capture.baud});
  CatchInterrupt();
  // The wait for the source's bytes has no time limit: a stop ends it
  // through the hub's thread, which the stop wakes.
  hub.Start([source] { source->AskEnd(); });
  std::vector<uint8_t> buffer(kReadBytes);
  for (;;) {
    if (source->AwaitUnit(kSourceWait) == CaptureSource::Readiness::kPending) continue;
    int64_t n = source->Take(buffer.data(), buffer.size());
    if (n > 0) hub.Feed(buffer.data(), static_cast<size_t>(n));
    if (n == CaptureSource::kEnded || n == CaptureSource::kFailed) break;
  }
  InterruptHandled();
  if (std::string failure = source->failure(); !failure.empty()) {
    return Fail("{}: {}; serving ended there", input, failure);
  }
  return kExitOk;
}

int RunServe(ServeOptions options) {
  if (!options.capture.input_named && StandardInputIsTerminal()) {
    return Fail("no source named, and standard input is the terminal; name a source");
  }
  if (options.bind_given && !IsLoopback(options.bind)) {
    Warn("serving on {}: anyone who can reach it can read the trace", options.bind);
  }
  bool in_use = false;
  std::string error;
  std::unique_ptr<TcpListener> listener =
      ListenTcp(options.bind, static_cast<uint16_t>(options.port), &in_use, &error);
  if (!listener) {
    if (in_use) {
      return Fail("port {} on {} is in use by another program; name another with --port",
                  options.port, options.bind);
    }
    return Fail("cannot listen on {} port {}: {}", options.bind, options.port, error);
  }
  const std::string& input = options.capture.input;
  fmt::print(stderr, "quorvental: serving {} on {}:{}\n", input == "-" ? "standard input" : input,
             options.bind, listener->port());
  StreamHub hub(std::move(listener), options.max_behind);
  int status = kExitOk;
  if (options.record.empty()) {
    status = ServeSource(options, hub);
  } else {
    options.capture.output = options.record;
    ServeWatch watch(hub);
    hub.Start(nullptr);  // the capture takes the stop itself
    status = RunCapture(options.capture, &watch);
  }
  hub.Close(kLinger);
  HubTotals totals = hub.totals();
  std::string dropped =
      totals.dropped == 0
          ? ""
          : fmt::format("; {} dropped as too slow, {} not sent to them",
                        Counted(totals.dropped, "client"), Counted(totals.bytes_unsent, "byte"));
  // What the clients got, each from its connect on, apart from what the source gave.
  fmt::print(stderr, "quorvental: read {} from {}; served {} to {}{}\n",
             Counted(totals.bytes, "byte"), input == "-" ? "standard input" : input,
             Counted(totals.served, "byte"), Counted(totals.clients, "client"), dropped);
  return status;
}

}  // namespace

CommandRun SetUpServe(CLI::App& c) {
  auto o = std::make_shared<ServeOptions>();
  CaptureOptions& capture = o->capture;
  c.description(
      "Read one live source and serve its bytes to every TCP client that connects, from the "
      "moment each connects, so that several readers (top, capture tcp://...) watch one probe.");
  CLI::Option* input =
      c.add_option("SOURCE", capture.input,
                   "tcp://HOST:PORT, a serial port, a named pipe, a file or - (standard input)");
  c.add_option("--port", o->port, "TCP port to serve on (0: one the system picks, said on start)")
      ->required()
      ->transform(WholeNumber("a port", 0, 65535));
  c.add_option("--bind", o->bind,
               "address to serve on (default 127.0.0.1, this machine only); any other is "
               "readable by whoever reaches it")
      ->each([o](const std::string&) { o->bind_given = true; });
  c.add_option("--record", o->record, "capture the source into this file as well");
  AddCaptureOptions(c, capture, "the source, for --record");
  c.add_option("--max-behind", o->max_behind,
               "bytes a client may fall behind before it is dropped (default 8388608)")
      ->transform(WholeNumber("a number of bytes", 1, uint64_t{1} << 32))
      ->type_name("BYTES");
  c.footer(
      "A client that falls --max-behind bytes behind is dropped, with a message, rather than "
      "slowing the source or the other clients. The source's end or Ctrl-C ends serve: the "
      "clients get what waits for them, then the connections close.");
  return [o, input] {
    o->capture.input_named = input->count() > 0;
    return RunServe(*o);
  };
}

}  // namespace qv::cli
