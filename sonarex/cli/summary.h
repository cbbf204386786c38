#pragma once

#include <cstdint>
#include <string>

// The summaries of a run, all built here: each scanned thing's line and the
// run's closing line, from their counts.
namespace sonarex::cli {

// Counts of one scanned thing (a file, or an archive member).
struct Counts {
  int64_t numbered = 0;    // finds that get a hit number
  int64_t modules = 0;     // valid ones
  int64_t truncated = 0;   // valid ones cut by the end of the file
  int64_t rejected = 0;    // numbered finds whose header fails
  int64_t duplicates = 0;  // valid ones whose bytes were found before in the run
  int64_t not_loaded = 0;  // valid ones the module player cannot load (--info)
  int64_t chance = 0;      // failing finds of short IDs, listed only with --all
  int64_t written = 0;     // --extract
};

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

  // A thing scanned, as a member of an archive when `member`.
  void Add(const Counts& c, bool member);
};

// A thing's line after "NAME: ", as --list ends its table with it: "3 finds:
// 2 modules, 1 rejected not listed (--all lists them)".
std::string ListSummaryText(const Counts& c, bool all);
// ... and as --extract writes it on standard error: "2 modules written, 1
// duplicate not written, 0 rejected".
std::string ExtractSummaryText(const Counts& c, bool keep_duplicates);

// The run's closing line on standard error (after "sonarex: "), of a run
// that scanned more than one thing: "3 files scanned: 5 modules, ...".
std::string RunSummaryText(const RunCounts& r, bool extract, bool keep_duplicates);

// A run of one thing without skipped members closes with that file's own
// line, if any, rather than the run's.
inline bool HasRunSummary(const RunCounts& r) { return r.scanned + r.failed > 1 || r.skipped > 0; }

}  // namespace sonarex::cli
