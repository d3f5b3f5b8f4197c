// ETM elements and snapshot sources as the command prints them: one JSON
// object a line, each with its `kind` and trace `id`.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_ETM_ETM_TEXT_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_ETM_ETM_TEXT_H_

#include <string>

#include "etm/etm_decode.h"
#include "etm/snapshot.h"

namespace qv::cli {

void AppendEtmJson(const EtmElement& element, std::string* out);

// {"kind":"source",...}: a source of the snapshot with its ID, protocol, core
// and buffer, and whether it is decoded.
void AppendSourceJson(const TraceSource& source, std::string* out);

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_ETM_ETM_TEXT_H_
