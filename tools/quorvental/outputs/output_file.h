// The one way a subcommand writes a file: never onto one of its own inputs,
// and through a temporary file beside the output that takes the output's
// place only once everything was written. A run that fails on the way leaves
// no half-written output, and the file that was there before stays as it was;
// so does one that a request to stop (Ctrl-C, SIGTERM, SIGHUP) ends.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_OUTPUTS_OUTPUT_FILE_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_OUTPUTS_OUTPUT_FILE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv::cli {

// The input among `inputs` that is the file `output` (by identity, so also
// under another name or through a link); empty when none is.
std::string InputThatIs(const std::string& output, const std::vector<std::string>& inputs);

class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // An output that was not committed is removed.
  ~OutputFile();

  // Refuses `path` when it is a directory or one of `inputs`, then creates
  // the temporary file. A device or a named pipe (-o /dev/null) is written
  // as it is, since it cannot be replaced. False with `error` set.
  bool Open(const std::string& path, const std::vector<std::string>& inputs, std::string* error);
  // False once any write has failed; later writes are dropped.
  bool Write(std::string_view bytes);
  // Writes over bytes already written from `offset` on (a header that counts
  // what followed it); the next Write still goes at the end. An output that
  // cannot be written so (a pipe) fails as a failed Write does.
  bool Overwrite(uint64_t offset, std::string_view bytes);
  // Puts the written file in place of the output; false with `error` set,
  // and then the output is as it was before the run.
  bool Commit(std::string* error);

 private:
  void Discard();

  std::string path_;          // as the user named it, for messages
  std::string target_;        // the file that is replaced (a link's target)
  std::string temporary_;     // empty when the output is written in place
  int removed_on_stop_ = -1;  // the temporary file's slot with RemoveOnStop
  int fd_ = -1;
  bool failed_ = false;
  std::string failure_;  // what the system said of the first failed write
};

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_OUTPUTS_OUTPUT_FILE_H_
