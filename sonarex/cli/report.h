#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "cli/byte_source.h"
#include "cli/duplicates.h"
#include "cli/info.h"
#include "cli/json_lines.h"
#include "cli/output.h"
#include "cli/settings.h"
#include "cli/summary.h"
#include "find/module_ids.h"
#include "formats/format.h"

namespace sonarex::cli {

// A find as the reports name it: the ID it was found by, its hit number in
// its file (0: none, a chance find --all lists) and where it starts.
struct FindRef {
  const ModuleId* id = nullptr;
  int64_t number = 0;
  int64_t start = 0;
};

// A find --list reports: a valid one, or with --all one whose header fails.
struct ListedFind {
  FindRef find;
  const formats::Check* check = nullptr;
  std::string sha256 = {};           // its bytes' digest in hex; "" when not hashed
  const FindPlace* first = nullptr;  // where the same bytes were found before in the run
  const ModuleInfo* info = nullptr;  // --info, of a valid find
};

// Why --extract leaves a valid find unwritten.
enum class NotWritten { kNotInPlan, kDuplicate, kNotLoaded };

// What a run tells: every line of its standard output and every message on
// its standard error goes through a Reporter, in the order the run makes
// them. The table (with --extract's lines) and the JSON Lines are its two
// implementations. The texts of a scanned file (its names, a
// module's title) reach the terminal only through them, shown as
// DisplayName and DisplayTitle show them, so that none can drive it.
class Reporter {
 public:
  Reporter(Output& out, const Settings& settings) : out_(out), s_(settings) {}
  virtual ~Reporter() = default;
  Reporter(const Reporter&) = delete;
  Reporter& operator=(const Reporter&) = delete;

  // The file on the command line or in a folder that the messages to come
  // are about.
  void BeginEntry(const std::string& path) { entry_ = path; }
  // A file or member begins to be scanned.
  virtual void BeginThing(const Thing& thing) = 0;
  // --list: a find.
  virtual void Listed(const Thing& thing, const ListedFind& find) = 0;
  // The valid find `earlier` reaches past the start of the next one, `later`.
  virtual void Overlap(const FindRef& earlier, const FindRef& later) = 0;
  // No find to come overlaps the ones reported so far.
  virtual void Settled() = 0;
  // --extract: a valid find written to `path`, `copied` of its `length`
  // bytes; `first`: the same bytes were found there before; `note`: what
  // --depack made of a packed module ("" for any other).
  virtual void Wrote(const Thing& thing, const FindRef& find, const std::string& path,
                     int64_t copied, int64_t length, const FindPlace* first,
                     const std::string& note) = 0;
  // --extract: a valid find not written, and why; `first` for a duplicate.
  virtual void Skipped(const Thing& thing, const FindRef& find, NotWritten why,
                       const FindPlace* first) = 0;
  // A thing scanned, with its counts.
  virtual void EndThing(const Thing& thing, const Counts& counts) = 0;

  // A message on standard error, "sonarex: WHAT: TEXT", after every line
  // reported before it; --json records it among the lines too (unless not
  // `record`), so that a merge of runs can write it again and count it.
  void Message(const std::string& what, const std::string& text,
               json::MessageKind kind = json::MessageKind::kFailed, bool record = true);
  // The output folder of --extract is something else.
  void NotAFolder(const std::string& dir);
  // The run's closing line on standard error.
  void EndRun(const RunCounts& run);

 protected:
  // The lines held back (see Settled) are written.
  virtual void Flush() {}
  // A message as one of the run's lines.
  virtual void Record(const std::string& /*line*/, json::MessageKind /*kind*/) {}
  // The name of the first place of a duplicate's bytes, as seen from `thing`.
  static std::string SameAs(const FindPlace& first, const Thing& thing);

  Output& out_;
  const Settings& s_;
  std::string entry_;
  // A run of one file closes with this line of that file, rather than the
  // run's.
  std::string closing_line_;
};

}  // namespace sonarex::cli
