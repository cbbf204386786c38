#pragma once

#include "cli/report.h"

namespace sonarex::cli {

// --list --json: a JSON line per find as it comes, a summary line per
// scanned thing, and a line per message (see json_lines.h).
class JsonReport final : public Reporter {
 public:
  using Reporter::Reporter;

  void BeginThing(const Thing&) override {}
  void Listed(const Thing& thing, const ListedFind& find) override;
  void Overlap(const FindRef&, const FindRef&) override {}
  void Settled() override {}
  void Wrote(const Thing&, const FindRef&, const std::string&, int64_t, int64_t,
             const FindPlace*, const std::string&) override {}
  void Skipped(const Thing&, const FindRef&, NotWritten, const FindPlace*) override {}
  void EndThing(const Thing& thing, const Counts& counts) override;

 protected:
  void Record(const std::string& line, json::MessageKind kind) override;
};

}  // namespace sonarex::cli
