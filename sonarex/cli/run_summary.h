#pragma once

#include <cstdint>
#include <string>

namespace sonarex::cli {

// Counts of a whole run, over every file and archive member.
struct RunCounts {
  int64_t scanned = 0;  // files and archive members
  int64_t members = 0;
  int64_t modules = 0;
  int64_t truncated = 0;
  int64_t rejected = 0;
  int64_t written = 0;
  int64_t duplicates = 0;
  int64_t not_loaded = 0;  // --info: modules libopenmpt cannot load
  int64_t skipped = 0;     // members not unpacked
  int64_t failed = 0;      // entries that could not be read
};

// The run's closing line on standard error (after "sonarex: "), of a run
// that scanned more than one thing: "3 files scanned: 5 modules, ...".
std::string RunSummaryText(const RunCounts& r, bool extract, bool keep_duplicates);

// A run of one thing without skipped members closes with that file's own
// line, if any, rather than the run's.
inline bool HasRunSummary(const RunCounts& r) { return r.scanned + r.failed > 1 || r.skipped > 0; }

}  // namespace sonarex::cli
