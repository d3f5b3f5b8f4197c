// The table of follow scenarios (tests/data/follow_scenarios.txt), replayed
// the same way by the library's tests and the command's: a writer that changes
// a capture file step by step, as captures do, and the checks of what each
// look of a follower answers. Header-only; the follower under test comes in as
// a Subject.
#ifndef QUORVENTAL_TESTS_SUPPORT_FOLLOW_TABLE_H_
#define QUORVENTAL_TESTS_SUPPORT_FOLLOW_TABLE_H_

#include <quorvental/quorvental_c.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace qv::test {

struct FollowStep {
  std::string op;
  std::string argument;  // the rest of the line
};

struct FollowScenario {
  std::string name;
  int32_t settle_ms = 3600000;
  int64_t from = 0;
  std::vector<FollowStep> steps;
};

inline std::string Trimmed(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

inline std::vector<FollowScenario> ParseFollowTable(const std::string& text) {
  std::vector<FollowScenario> scenarios;
  std::istringstream table(text);
  for (std::string line; std::getline(table, line);) {
    line = Trimmed(line);
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    FollowStep step;
    fields >> step.op >> std::ws;
    std::getline(fields, step.argument);
    if (step.op != "scenario") {
      scenarios.back().steps.push_back(step);
      continue;
    }
    FollowScenario scenario;
    std::istringstream words(step.argument);
    words >> scenario.name;
    for (std::string word; words >> word;) {
      if (word.rfind("settle=", 0) == 0) scenario.settle_ms = std::stoi(word.substr(7));
      if (word.rfind("from=", 0) == 0) scenario.from = std::stoll(word.substr(5));
    }
    scenarios.push_back(scenario);
  }
  return scenarios;
}

// One look of the follower under test: its answer (a QV_FOLLOW_ event, or
// negative when the follow failed), its reason, and the records it delivered.
struct LookAnswer {
  int event = QV_FOLLOW_WAITING;
  std::string reason;
  std::vector<uint8_t> records;
};

constexpr uint32_t kScenarioRecordSize = 13;

// The capture file of one scenario, written as captures write one. Each
// capture's records carry its number and their index, so that records of two
// captures never look alike.
class ScenarioFile {
 public:
  explicit ScenarioFile(const std::string& name) {
    static const std::string run =
        std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    path_ = (std::filesystem::temp_directory_path() / ("qv_follow_" + run + "_" + name + ".qvd"))
                .string();
    std::filesystem::remove(path_);
  }
  ~ScenarioFile() {
    qv_file_unlock(lock_);
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  const std::string& path() const { return path_; }

  // Does one writer's step; false for a step it does not know.
  bool Do(const std::string& op, const std::string& argument) {
    if (op == "lock") return qv_file_lock(path_.c_str(), QV_LOCK_CREATE, &lock_, nullptr, 0) == 0;
    if (op == "unlock") {
      qv_file_unlock(lock_);
      lock_ = nullptr;
      return true;
    }
    if (op == "start") return Start(std::stoi(argument));
    if (op == "append") return Append(std::stoul(argument));
    if (op == "finish") return Finish();
    if (op == "cut") return Cut(std::stoull(argument));
    if (op == "replace") return Replace();
    return false;
  }

  // The bytes of record `index` of capture `capture`.
  static std::vector<uint8_t> RecordBytes(uint32_t capture, uint32_t index) {
    std::vector<uint8_t> bytes(kScenarioRecordSize, static_cast<uint8_t>(capture));
    for (int i = 0; i < 4; ++i) bytes[1 + i] = static_cast<uint8_t>(index >> (8 * i));
    return bytes;
  }

 private:
  bool Start(int32_t format) {
    ++capture_;
    records_ = 0;
    format_ = format;
    std::ofstream(path_, std::ios::binary | std::ios::trunc).close();
    return Header({format, 0, kScenarioRecordSize, 0, 0, -1, 0, QV_FILE_MARKER});
  }
  bool Append(uint32_t count) {
    std::ofstream out(path_, std::ios::binary | std::ios::app);
    for (uint32_t i = 0; i < count; ++i) {
      std::vector<uint8_t> bytes = RecordBytes(capture_, records_++);
      out.write(reinterpret_cast<const char*>(bytes.data()), kScenarioRecordSize);
    }
    return static_cast<bool>(out);
  }
  bool Finish() {
    uint32_t length = QV_FILE_HEADER_SIZE + records_ * kScenarioRecordSize;
    return Header({format_, length, kScenarioRecordSize, records_, 0,
                   static_cast<int32_t>(records_) - 1, 0, QV_FILE_MARKER});
  }
  bool Cut(uint64_t length) {
    if (!std::filesystem::exists(path_)) std::ofstream(path_, std::ios::binary).close();
    std::filesystem::resize_file(path_, length);
    return true;
  }
  // Windows puts no file in the place of one that a reader holds open: there
  // the step fails, and a follower never sees another file at the name.
  bool Replace() {
    std::string other = path_ + ".new";
    std::error_code ec;
    std::filesystem::copy_file(path_, other, std::filesystem::copy_options::overwrite_existing, ec);
    if (!ec) std::filesystem::rename(other, path_, ec);
    if (!ec) return true;
    std::filesystem::remove(other, ec);
    return false;
  }
  bool Header(const qv_file_header& header) {
    uint8_t bytes[QV_FILE_HEADER_SIZE];
    qv_file_encode_header(&header, bytes);
    std::fstream out(path_, std::ios::binary | std::ios::in | std::ios::out);
    out.write(reinterpret_cast<const char*>(bytes), QV_FILE_HEADER_SIZE);
    return static_cast<bool>(out);
  }

  std::string path_;
  qv_lock* lock_ = nullptr;
  uint32_t capture_ = 0;
  uint32_t records_ = 0;
  int32_t format_ = 0;
};

// A follower under test, made for one scenario: `lock` is what it must ask
// for the write lock before each look (the table's `during` steps run there).
class FollowSubject {
 public:
  virtual ~FollowSubject() = default;
  // One look, and all the records on file past the position read.
  virtual LookAnswer Look() = 0;
};
using MakeSubject = std::function<std::unique_ptr<FollowSubject>(
    const std::string& path, const FollowScenario& scenario,
    std::function<int(const char* path)> lock)>;

inline const char* FollowEventName(int event) {
  switch (event) {
    case QV_FOLLOW_RECORDS:
      return "records";
    case QV_FOLLOW_ENDED:
      return "ended";
    case QV_FOLLOW_UNFINISHED:
      return "unfinished";
    case QV_FOLLOW_STARTED_AFRESH:
      return "started_afresh";
    case QV_FOLLOW_WAITING:
      return "waiting";
    default:
      return "failed";
  }
}

// Replays a scenario; the failures, one a line, empty when all held.
// Windows renames no file over one that is open, as the follower keeps its
// file between looks, so another file cannot come to its name there.
inline bool CanArise(const FollowScenario& scenario) {
#ifdef _WIN32
  for (const FollowStep& step : scenario.steps)
    if (step.op == "replace") return false;
#else
  (void)scenario;
#endif
  return true;
}

inline std::string ReplayFollowScenario(const FollowScenario& scenario, const MakeSubject& make) {
  if (!CanArise(scenario)) return "";
  ScenarioFile file(scenario.name);
  std::vector<FollowStep> during;
  auto lock = [&](const char* path) {
    for (const FollowStep& step : during) file.Do(step.op, step.argument);
    during.clear();
    return qv_file_probe_lock(path);
  };
  std::unique_ptr<FollowSubject> subject = make(file.path(), scenario, lock);
  std::ostringstream failures;
  uint32_t delivered = 0, first_capture = 0;
  for (size_t at = 0; at < scenario.steps.size(); ++at) {
    const FollowStep& step = scenario.steps[at];
    std::string where = scenario.name + " step " + std::to_string(at + 1) + " (" + step.op + " " +
                        step.argument + "): ";
    if (step.op == "during") {
      std::istringstream ops(step.argument);
      for (std::string op; std::getline(ops, op, ',');) {
        std::istringstream words(Trimmed(op));
        FollowStep inner;
        words >> inner.op >> std::ws;
        std::getline(words, inner.argument);
        during.push_back(inner);
      }
      continue;
    }
    if (step.op != "look") {
      if (file.Do(step.op, step.argument)) continue;
#ifdef _WIN32
      if (step.op == "replace") return {};  // the system refuses it (see Replace)
#endif
      failures << where << "the step failed\n";
      continue;
    }
    std::istringstream words(step.argument);
    std::string expected, rest;
    words >> expected >> std::ws;
    std::getline(words, rest);
    LookAnswer answer = subject->Look();
    if (expected != FollowEventName(answer.event)) {
      failures << where << "answered " << FollowEventName(answer.event) << " (" << answer.reason
               << ")\n";
    }
    if (expected == "records") {
      if (answer.records.size() != std::stoul(rest) * kScenarioRecordSize) {
        failures << where << "delivered " << answer.records.size() / kScenarioRecordSize
                 << " records\n";
      }
    } else if (!rest.empty() && answer.reason.find(rest) == std::string::npos) {
      failures << where << "the reason \"" << answer.reason << "\" does not say \"" << rest
               << "\"\n";
    }
    // Every record delivered is the next one of the first capture delivered from.
    for (size_t offset = 0; offset + kScenarioRecordSize <= answer.records.size();
         offset += kScenarioRecordSize) {
      if (first_capture == 0) first_capture = answer.records[offset];
      uint32_t index = static_cast<uint32_t>(scenario.from) + delivered++;
      std::vector<uint8_t> wanted = ScenarioFile::RecordBytes(first_capture, index);
      if (!std::equal(wanted.begin(), wanted.end(), answer.records.begin() + offset)) {
        failures << where << "record " << index << " is not the first capture's\n";
        break;
      }
    }
  }
  return failures.str();
}

}  // namespace qv::test

#endif  // QUORVENTAL_TESTS_SUPPORT_FOLLOW_TABLE_H_
