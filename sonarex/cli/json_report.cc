#include "cli/json_report.h"

#include "cli/cli_texts.h"
#include "cli/naming.h"

namespace sonarex::cli {

void JsonReport::Listed(const Thing& thing, const ListedFind& listed) {
  const formats::Check& check = *listed.check;
  json::Find f;
  f.file = thing.top;
  f.member = &thing.member;
  f.offset = listed.find.start;
  f.length = check.length;
  f.type = listed.find.id->format->type;
  f.status = !check.valid ? texts::kRejected : check.truncated ? texts::kTruncated : texts::kOk;
  const std::string title = DisplayTitle(check.title);
  f.title = title;
  f.reason = check.reason;
  if (check.valid && !listed.sha256.empty()) f.sha256 = listed.sha256;
  f.duplicate_of = listed.first;
  f.with_info = s_.info;
  if (check.valid) f.info = listed.info;
  f.hit = listed.find.number;
  out_.Out(json::FindLine(f));
}

void JsonReport::EndThing(const Thing& thing, const Counts& c) {
  json::Summary j;
  j.file = thing.top;
  j.member = &thing.member;
  j.size = thing.bytes.size();
  j.finds = c.numbered;
  j.modules = c.modules;
  j.truncated = c.truncated;
  j.rejected = c.rejected;
  j.chance = c.chance;
  j.duplicates = c.duplicates;
  j.with_info = s_.info;
  j.not_loaded = c.not_loaded;
  if (!thing.member) j.range = s_.RangeOrNull();
  out_.Out(json::SummaryLine(j));
}

void JsonReport::Record(const std::string& line, json::MessageKind kind) {
  out_.Out(json::MessageLine(line, kind, entry_, s_.RangeOrNull()));
}

}  // namespace sonarex::cli
