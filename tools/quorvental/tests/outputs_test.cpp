// The output table against the subcommands: each takes the flag of every
// output that writes what it shows, one at a time, and no output flag of a
// subcommand is one the table does not give it.
#include <gtest/gtest.h>

#include <CLI/CLI.hpp>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "commands/command.h"
#include "outputs/output_table.h"

namespace qv::cli {
namespace {

// What each subcommand that writes through the table shows.
struct Shower {
  const char* command;
  Shown shown;
};
constexpr Shower kShowers[] = {
    {"dump", Shown::kRecords}, {"info", Shown::kHeader},       {"profile", Shown::kProfile},
    {"plot", Shown::kPlot},    {"coverage", Shown::kCoverage}, {"export", Shown::kExport},
    {"top", Shown::kInterval},
};

// The subcommand's app, set up as main sets it up, with the run that holds
// the storage its options are bound to.
struct Subcommand {
  std::unique_ptr<CLI::App> app;
  CommandRun run;
};

Subcommand SubcommandApp(const std::string& name) {
  Subcommand sub{std::make_unique<CLI::App>(name), {}};
  for (const Command& command : Commands()) {
    if (name == command.name) sub.run = command.set_up(*sub.app);
  }
  return sub;
}

// The name of the error that parsing FILE with `flags` ends in; empty for none.
std::string ParseError(CLI::App& app, const std::vector<std::string>& flags) {
  std::vector<std::string> reversed(flags.rbegin(), flags.rend());
  reversed.push_back("FILE");
  app.clear();
  try {
    app.parse(reversed);
    return {};
  } catch (const CLI::ParseError& e) {
    return e.get_name();
  }
}

TEST(OutputsTest, ASubcommandTakesEachFlagOfWhatItShowsAlone) {
  for (const Shower& s : kShowers) {
    SCOPED_TRACE(s.command);
    Subcommand sub = SubcommandApp(s.command);
    CLI::App* app = sub.app.get();
    std::vector<std::string> flags;
    bool has_default = false;
    for (const OutputKind& output : Outputs()) {
      if (!Shows(output, s.shown)) continue;
      if (output.flag != nullptr) flags.push_back(output.flag);
      has_default |= output.flag == nullptr;
    }
    for (const std::string& flag : flags) {
      // An option that another requires (-o) may be missing, nothing else.
      std::string error = ParseError(*app, {flag});
      EXPECT_TRUE(error.empty() || error == "RequiredError") << flag << ": " << error;
    }
    // Flags that choose another output than the default exclude one another;
    // without a default (export) the run refuses several, naming them.
    for (size_t i = 0; has_default && i < flags.size(); ++i) {
      for (size_t j = i + 1; j < flags.size(); ++j) {
        EXPECT_EQ(ParseError(*app, {flags[i], flags[j]}), "ExcludesError")
            << flags[i] << " with " << flags[j];
      }
    }
  }
}

TEST(OutputsTest, NoSubcommandHasAnOutputFlagTheTableDoesNotGiveIt) {
  std::set<std::string> output_flags;
  for (const OutputKind& output : Outputs()) {
    if (output.flag != nullptr) output_flags.insert(output.flag);
  }
  for (const Shower& s : kShowers) {
    Subcommand sub = SubcommandApp(s.command);
    CLI::App* app = sub.app.get();
    for (const CLI::Option* option : app->get_options()) {
      for (const std::string& name : option->get_lnames()) {
        std::string flag = "--" + name;
        if (!output_flags.count(flag)) continue;
        bool given = false;
        for (const OutputKind& output : Outputs()) {
          given |= output.flag != nullptr && flag == output.flag && Shows(output, s.shown);
        }
        EXPECT_TRUE(given) << s.command << " " << flag;
      }
    }
  }
}

// A subcommand shows one output by default, or asks for a flag.
TEST(OutputsTest, EachKindHasAtMostOneDefault) {
  for (const Shower& s : kShowers) {
    int defaults = 0;
    for (const OutputKind& output : Outputs()) {
      defaults += Shows(output, s.shown) && output.flag == nullptr;
    }
    EXPECT_LE(defaults, 1);
  }
}

// Each option an export declares is added once, and what is given of it
// lands where its exporter reads it back; a flag two exports share means one
// thing to both.
TEST(OutputsTest, EachExportOptionReachesItsExporterOnce) {
  std::map<std::string, ExportOption::Type> declared;
  for (const OutputKind& output : Outputs()) {
    if (output.export_options == nullptr) continue;
    for (const ExportOption& option : output.export_options()) {
      auto [at, fresh] = declared.emplace(option.flag, option.type);
      EXPECT_EQ(at->second, option.type) << option.flag << " of " << output.name;
    }
  }
  ASSERT_FALSE(declared.empty());
  for (const auto& [flag, type] : declared) {
    CLI::App app;
    ExportValues values;
    AddExportOptions(app, &values);
    std::vector<std::string> given{flag};
    if (type != ExportOption::Type::kFlag) given.push_back("7");
    std::vector<std::string> reversed(given.rbegin(), given.rend());
    ASSERT_NO_THROW(app.parse(reversed)) << flag;
    switch (type) {
      case ExportOption::Type::kFlag:
        EXPECT_TRUE(values.Flag(flag)) << flag;
        break;
      case ExportOption::Type::kReal:
        EXPECT_EQ(values.Real(flag), 7.0) << flag;
        break;
      case ExportOption::Type::kCount:
        EXPECT_EQ(values.Count(flag), 7u) << flag;
        break;
    }
  }
}

}  // namespace
}  // namespace qv::cli
