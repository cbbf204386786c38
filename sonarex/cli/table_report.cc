#include "cli/table_report.h"

#include <cstdio>

#include "cli/cli_texts.h"
#include "cli/naming.h"

namespace sonarex::cli {

namespace {

std::string FindName(const FindRef& f) {
  return texts::FindName(f.id->format->type, f.number, f.start);
}

// The thing's name in its summary line: the file's base name, with the
// members' path after it.
std::string SummaryName(const Thing& thing) {
  return DisplayName(BaseName(thing.top) + thing.name.substr(thing.top.size()));
}

}  // namespace

void TableReport::BeginThing(const Thing& thing) {
  if (s_.mode != Mode::kList) return;
  if (things_++ > 0) out_.Out("\n");
  out_.Line(DisplayName(thing.name) + " (" + texts::Bytes(thing.bytes.size()) + ")");
  out_.Out(std::string(texts::kListHeader));
}

void TableReport::Listed(const Thing& thing, const ListedFind& listed) {
  const formats::Check& check = *listed.check;
  const FindRef& f = listed.find;
  const std::string hit = f.number > 0 ? std::to_string(f.number) : "-";
  const std::string length = check.length >= 0 ? std::to_string(check.length) : "-";
  std::string_view status = texts::kRejected;
  if (check.valid) status = check.truncated ? texts::kTruncated : texts::kOk;
  char line[160];
  std::snprintf(line, sizeof line, "%5s  %-3s  %14lld  %10s  %-9s  ", hit.c_str(),
                std::string(f.id->format->type).c_str(), static_cast<long long>(f.start),
                length.c_str(), std::string(status).c_str());
  std::string text = line;
  text += "\"" + DisplayTitle(check.title) + "\"";
  if (!check.valid) text += "  " + check.reason;
  if (listed.first != nullptr)
    text += "  " + std::string(texts::kSameAs) + SameAs(*listed.first, thing);
  const size_t mark_at = text.size();  // an overlap is marked before the player's figures
  if (check.valid && s_.info) {
    const ModuleInfo& info = *listed.info;
    text += info.loaded ? "  " + DurationText(info.duration_seconds) + ", " +
                              texts::Channels(info.channels) +
                              (info.tracker.empty() ? "" : ", " + info.tracker)
                        : std::string(texts::kNotLoaded);
  }
  // A valid find settles the one before it.
  if (check.valid) Flush();
  if (check.valid && check.length > 0) {
    holding_ = true;
    mark_at_ = mark_at;
  }
  held_.push_back(std::move(text));
  if (!holding_) Flush();
}

void TableReport::Overlap(const FindRef& earlier, const FindRef& later) {
  if (s_.mode == Mode::kExtract) {
    // The earlier module's line is out already, so that every line comes as
    // soon as its file is written: the overlap has a line of its own.
    out_.Line(FindName(earlier) + " " + std::string(texts::kOverlaps) +
              std::to_string(later.number));
    return;
  }
  if (holding_ && !held_.empty()) {
    held_.front().insert(mark_at_,
                         "  " + std::string(texts::kOverlaps) + std::to_string(later.number));
  }
}

void TableReport::Flush() {
  for (const std::string& line : held_) out_.Line(line);
  held_.clear();
  holding_ = false;
}

void TableReport::Wrote(const Thing& thing, const FindRef& find, const std::string& path,
                        int64_t copied, int64_t length, const FindPlace* first,
                        const std::string& note) {
  std::string line = std::string(texts::kWrote) + DisplayName(path) + " (" + FindName(find) + ", ";
  line += (copied < length ? texts::CutBytes(copied, length) : texts::Bytes(copied)) + ")";
  line.insert(line.size() - 1, note);
  if (first != nullptr) {
    line.insert(line.size() - 1, ", " + std::string(texts::kSameAs) + SameAs(*first, thing));
  }
  out_.Line(line);
}

void TableReport::Skipped(const Thing& thing, const FindRef& find, NotWritten why,
                          const FindPlace* first) {
  std::string reason;
  switch (why) {
    case NotWritten::kNotInPlan:
      reason = texts::kNotInPlan;
      break;
    case NotWritten::kDuplicate:
      reason = std::string(texts::kSameAs) + SameAs(*first, thing);
      break;
    case NotWritten::kNotLoaded:
      reason = texts::kNotLoadedReason;
      break;
  }
  out_.Line(std::string(texts::kSkippedFind) + FindName(find) + " (" + reason + ")");
}

void TableReport::EndThing(const Thing& thing, const Counts& counts) {
  Flush();
  if (s_.mode == Mode::kList) {
    out_.Line(SummaryName(thing) + ": " + ListSummaryText(counts, s_.all));
    return;
  }
  const std::string text =
      SummaryName(thing) + ": " + ExtractSummaryText(counts, s_.keep_duplicates);
  // One file's line: every file's with -v, else only when the run has one.
  if (s_.verbose) {
    out_.Err(text);
  } else {
    closing_line_ = text;
  }
}

}  // namespace sonarex::cli
