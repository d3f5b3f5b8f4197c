/*
 * Reads a raw capture or a plain byte file as ITM and hands the decoded packets to a visitor.
 * ReadItm picks one of two block readers, both driving the same feed callback into one
 * ItmPipeline, then finishes the pipeline and fills in the summary, which happens only on success.
 * ReadPcSamples is a visitor on top of it that keeps just the PC samples.
 */
#include "itm/itm_input.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "capture_file/capture_reader.h"
#include "util/formats.h"

namespace qv::cli {
namespace {

// Reads the file's bytes a block at a time, calling feed(block); false with
// `error` set on a failed read.
template <class Feed>
bool ReadPlainBytes(const std::string& path, std::string* error, Feed&& feed) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!file) {
    *error = fmt::format("{}: cannot open ({})", path, std::strerror(errno));
    return false;
  }
  std::vector<uint8_t> block(kRecordBlockBytes);
  for (;;) {
    size_t n = std::fread(block.data(), 1, block.size(), file.get());
    // A refusal by feed returns without writing error here; that is left to the visitor.
    if (n > 0 && !feed(std::span<const uint8_t>(block.data(), n))) return false;
    // A short read means the end or a failure. The bytes that did arrive have been fed by now, and
    // ferror tells the two apart below.
    if (n < block.size()) break;
  }
  if (std::ferror(file.get())) {
    *error = fmt::format("{}: cannot read ({})", path, std::strerror(errno));
    return false;
  }
  return true;
}

// Reads a capture's records as bytes, a block at a time.
template <class Feed>
bool ReadCaptureBytes(CaptureReader& reader, std::string* error, Feed&& feed) {
  uint32_t size = reader.record_size();
  // Whole records per read. For a record larger than kRecordBlockBytes the quotient is 0, and the
  // loop below would never advance, so one record is the least.
  uint64_t block = kRecordBlockBytes / size > 0 ? kRecordBlockBytes / size : 1;
  std::vector<uint8_t> bytes(block * size);
  for (uint64_t done = 0; done < reader.available();) {
    uint64_t n = std::min<uint64_t>(block, reader.available() - done);
    if (!reader.Read(done, n, bytes.data(), error)) return false;
    if (!feed(std::span<const uint8_t>(bytes.data(), n * size))) return false;
    done += n;
  }
  return true;
}

}  // namespace

bool ReadItm(const ItmSource& source, const ItmVisit& visit, ItmSummary* summary,
             std::string* error) {
  CaptureReader reader;
  if (!reader.Open(source.file, error)) return false;
  bool is_capture = reader.file().is_capture();
  if (is_capture) {
    if (IsDecodedFormat(reader.format())) {
      *error = fmt::format(
          "{}: its records are of format {}, decoded trace words, not the bytes of an ITM "
          "stream; capture the probe's bytes with --format raw",
          source.file, FormatName(reader.format()));
      return false;
    }
    // The first opening served to learn the file's kind and format; the records are read through a
    // second one.
    reader.Close();
    if (!reader.OpenRecords(source.file, error)) return false;
  }
  ItmPipeline pipeline(source.tpiu);
  std::vector<ItmPacket> packets;
  auto feed = [&](std::span<const uint8_t> bytes) {
    // One vector serves all blocks, so the span a visitor gets holds only during its call.
    packets.clear();
    pipeline.Feed(bytes, &packets);
    return packets.empty() || visit(packets);
  };
  bool read =
      is_capture ? ReadCaptureBytes(reader, error, feed) : ReadPlainBytes(source.file, error, feed);
  if (!read) return false;
  // Finish can still give packets, and the visitor gets them before the summary is taken.
  packets.clear();
  pipeline.Finish(&packets);
  if (!packets.empty() && !visit(packets)) return false;
  pipeline.Summarise(summary);
  summary->is_capture = is_capture;
  return true;
}

bool ReadPcSamples(const ItmSource& source, const std::function<void(uint64_t pc)>& at_work,
                   uint64_t* asleep, ItmSummary* summary, std::string* error) {
  *asleep = 0;
  // Never stops the read. When the read fails midway, at_work and asleep have already taken the
  // samples before the failure.
  auto visit = [&](std::span<const ItmPacket> packets) {
    for (const ItmPacket& p : packets) {
      if (p.kind != ItmKind::kPcSample) continue;
      if (p.flavour == kPcSleep) {
        ++*asleep;
      } else {
        at_work(p.value);
      }
    }
    return true;
  };
  return ReadItm(source, visit, summary, error);
}

}  // namespace qv::cli
