// A capture's bytes read as ITM/DWT: from a raw capture's records, or from a
// plain file of bytes as OpenOCD and probes write them; taken out of TPIU
// frames first when a source ID is given; decoded and timed. The file is
// read a block at a time, so memory stays the same whatever its size.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_ITM_ITM_INPUT_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_ITM_ITM_INPUT_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "itm/itm_pipeline.h"

namespace qv::cli {

struct ItmSource {
  std::string file;
  std::optional<uint8_t> tpiu;  // the TPIU source ID; none: the bytes are ITM as they stand
};

// Gets the packets a block at a time, in order; returning false stops the
// read (the visitor sets `error` then).
using ItmVisit = std::function<bool(std::span<const ItmPacket>)>;

// Decodes the whole of `source`; false with `error` set when the file cannot
// be read, holds decoded records (not bytes), or the visitor stopped.
bool ReadItm(const ItmSource& source, const ItmVisit& visit, ItmSummary* summary,
             std::string* error);

// Decodes the PC samples of `source`: each one taken at work is handed to
// `at_work` with its address; those taken while the core slept are only
// counted, in `asleep`.
bool ReadPcSamples(const ItmSource& source, const std::function<void(uint64_t pc)>& at_work,
                   uint64_t* asleep, ItmSummary* summary, std::string* error);

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_ITM_ITM_INPUT_H_
