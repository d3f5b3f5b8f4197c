// What the reports say of a kind of trace. Each kind's row (trace_kind.cpp)
// holds its words and the producers hand them on in their reports, so the
// outputs write them as data: a new kind of trace brings its own words and
// changes no output.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_CALLS_TRACE_WORDS_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_CALLS_TRACE_WORDS_H_

namespace qv::cli {

struct TraceWords {
  const char* name;       // the JSON reports' "trace": "instructions"
  const char* described;  // the text reports' "a trace of every instruction"
  const char* of;         // what its records follow: "every instruction"
  // Whether code runs unrecorded between its records, so that the costs
  // count the instructions walked beside the records.
  bool walks_between;
};

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_CALLS_TRACE_WORDS_H_
