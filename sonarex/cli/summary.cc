#include "cli/summary.h"

#include "find/module_ids.h"

namespace sonarex::cli {

namespace {

std::string Plural(int64_t n, const std::string& word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

}  // namespace

void RunCounts::Add(const Counts& c, bool member) {
  ++scanned;
  if (member) ++members;
  modules += c.modules;
  truncated += c.truncated;
  rejected += c.rejected;
  written += c.written;
  duplicates += c.duplicates;
  not_loaded += c.not_loaded;
}

std::string ListSummaryText(const Counts& c, bool all) {
  std::string text = std::to_string(c.numbered) + (c.numbered == 1 ? " find: " : " finds: ") +
                     std::to_string(c.modules) + (c.modules == 1 ? " module" : " modules");
  if (c.truncated > 0) text += " (" + std::to_string(c.truncated) + " truncated)";
  if (c.duplicates > 0) text += ", " + Plural(c.duplicates, "duplicate");
  if (c.not_loaded > 0) text += ", " + std::to_string(c.not_loaded) + " not loaded";
  text += ", " + std::to_string(c.rejected) + " rejected";
  if (c.rejected > 0 && !all) text += " not listed (--all lists them)";
  if (c.chance > 0) {
    text += "; " + std::to_string(c.chance) +
            (c.chance == 1 ? " chance match" : " chance matches") + " of the " + ShortIdFormats() +
            " IDs" + (all ? "" : " not listed (--all lists them)");
  }
  return text;
}

std::string ExtractSummaryText(const Counts& c, bool keep_duplicates) {
  std::string text =
      std::to_string(c.written) + (c.written == 1 ? " module written" : " modules written");
  if (c.truncated > 0) text += " (" + std::to_string(c.truncated) + " truncated)";
  if (c.duplicates > 0) {
    text += ", " + Plural(c.duplicates, "duplicate") + (keep_duplicates ? " kept" : " not written");
  }
  if (c.not_loaded > 0) text += ", " + std::to_string(c.not_loaded) + " not loaded, not written";
  text += ", " + std::to_string(c.rejected) + " rejected";
  return text;
}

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
