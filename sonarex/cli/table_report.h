#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "cli/report.h"

namespace sonarex::cli {

// The text the program writes by default: --list's table of each scanned
// thing, a line per find, and --extract's line per module written or
// skipped. A valid find's line in the table waits for the next valid find,
// which it overlaps when its exact length reaches past that one's start
// ("overlaps #n" on the earlier line); the lines of the finds between them
// wait with it.
class TableReport final : public Reporter {
 public:
  using Reporter::Reporter;

  void BeginThing(const Thing& thing) override;
  void Listed(const Thing& thing, const ListedFind& find) override;
  void Overlap(const FindRef& earlier, const FindRef& later) override;
  void Settled() override { Flush(); }
  void Wrote(const Thing& thing, const FindRef& find, const std::string& path, int64_t copied,
             int64_t length, const FindPlace* first, const std::string& note) override;
  void Skipped(const Thing& thing, const FindRef& find, NotWritten why,
               const FindPlace* first) override;
  void EndThing(const Thing& thing, const Counts& counts) override;

 protected:
  void Flush() override;

 private:
  int64_t things_ = 0;             // begun so far
  std::vector<std::string> held_;  // lines held back by an open find
  bool holding_ = false;           // held_ begins with a valid find's line
  size_t mark_at_ = 0;             // where that line takes the overlap mark
};

}  // namespace sonarex::cli
