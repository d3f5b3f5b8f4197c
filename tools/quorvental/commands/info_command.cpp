// info: the header of a capture file against the file itself.
#include <fmt/format.h>

#include "capture_file/capture_reader.h"
#include "commands/command.h"
#include "outputs/output_table.h"
#include "util/capture_lock.h"
#include "util/formats.h"
#include "util/report.h"

namespace qv::cli {
namespace {

struct InfoOptions {
  std::string file;
  const OutputKind* output = nullptr;  // text or JSON
};

// The command's own notes: who holds an unfinished file, and what a nonzero
// status means.
std::vector<std::string> Notes(const CaptureFile& file) {
  std::vector<std::string> notes;
  if (file.verdict == QV_FILE_UNFINISHED) notes.push_back(UnfinishedCaptureState(file.path));
  if (std::string meaning = StatusMeaning(file.header); !meaning.empty()) {
    notes.push_back(meaning);
  }
  return notes;
}

// The verdict is the library's; a capture that ended on a failure fails too.
int RunInfo(const InfoOptions& options) {
  CaptureReader reader;
  std::string error;
  if (!reader.OpenCapture(options.file, &error)) return Fail("{}", error);
  const CaptureFile& file = reader.file();
  fmt::print("{}", options.output->header({file, Notes(file)}));
  bool sound = file.verdict == QV_FILE_FINISHED && file.header.status == 0;
  return sound ? kExitOk : kExitFailed;
}

}  // namespace

CommandRun SetUpInfo(CLI::App& c) {
  auto o = std::make_shared<InfoOptions>();
  c.description("Show a capture file's header and whether it holds up.");
  c.add_option("FILE", o->file, "capture file")->required();
  AddOutputFlags(c, Shown::kHeader, &o->output);
  c.footer(
      "The verdict is the library's reader's: finished, unfinished (a capture is writing the file, "
      "or one crashed; a note says which), cut_off, damaged or not_capture. Exit status 0 when the "
      "file is finished "
      "and its last capture did not fail, 1 when it is not, it did, or the file cannot be read.");
  return [o] { return RunInfo(*o); };
}

}  // namespace qv::cli
