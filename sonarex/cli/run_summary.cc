#include "cli/run_summary.h"

namespace sonarex::cli {

namespace {

std::string Plural(int64_t n, const std::string& word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

}  // namespace

std::string RunSummaryText(const RunCounts& r, bool extract, bool keep_duplicates) {
  std::string text = Plural(r.scanned, "file") + " scanned";
  if (r.members > 0) text += " (" + std::to_string(r.members) + " in archives)";
  text += ": " + Plural(r.modules, "module");
  if (extract) text += ", " + std::to_string(r.written) + " written";
  if (r.truncated > 0) text += " (" + std::to_string(r.truncated) + " truncated)";
  if (r.duplicates > 0) {
    text += ", " + Plural(r.duplicates, "duplicate");
    if (extract) text += keep_duplicates ? " kept" : " not written";
  }
  if (r.not_loaded > 0) text += ", " + std::to_string(r.not_loaded) + " not loaded";
  text += ", " + std::to_string(r.rejected) + " rejected";
  if (r.skipped > 0) text += ", " + std::to_string(r.skipped) + " skipped";
  text += "; " + std::to_string(r.failed) + " failed";
  return text;
}

}  // namespace sonarex::cli
