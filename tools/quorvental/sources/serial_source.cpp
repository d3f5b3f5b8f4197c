/*
 * Claims inputs that name a serial port and opens them on the stream source's thread, so a failed
 * open surfaces as the source's failure.
 */
#include "platform/links.h"
#include "sources/source.h"

namespace qv::cli {

std::unique_ptr<CaptureSource> OpenSerialSource(const std::string& input,
                                                const SourceSettings& settings) {
  if (!IsSerialPort(input)) return nullptr;
  uint32_t baud = settings.baud;
  return OpenStreamSource(
      [input, baud](std::string* error) { return OpenSerialPort(input, baud, error); },
      settings.unit);
}

}  // namespace qv::cli
