#include "cli/report.h"

#include "cli/cli_texts.h"
#include "cli/naming.h"

namespace sonarex::cli {

void Reporter::Message(const std::string& what, const std::string& text, json::MessageKind kind,
                       bool record) {
  Flush();  // the lines of earlier finds come first
  const std::string line = DisplayName(what) + ": " + text;
  if (record) Record(line, kind);
  out_.Err(line);
}

void Reporter::NotAFolder(const std::string& dir) {
  out_.Err(DisplayName(dir) + std::string(texts::kNotAFolder));
}

void Reporter::EndRun(const RunCounts& run) {
  if (!HasRunSummary(run)) {
    if (!closing_line_.empty()) out_.Err(closing_line_);
    return;
  }
  out_.Err(RunSummaryText(run, s_.mode == Mode::kExtract, s_.keep_duplicates));
}

std::string Reporter::SameAs(const FindPlace& first, const Thing& thing) {
  return DisplayName(Duplicates::Name(first, thing.top, thing.member));
}

}  // namespace sonarex::cli
