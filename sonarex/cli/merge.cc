#include "cli/merge.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <unordered_map>
#include <vector>

#include "cli/cli_texts.h"
#include "cli/json_lines.h"
#include "cli/progress.h"
#include "cli/summary.h"
#include "text/terminal_text.h"

namespace sonarex::cli {

namespace {

using Json = nlohmann::ordered_json;

using json::IntAt;
using json::StringAt;

// Counts of shards written by others may be as large as a line allows: their
// sums stop at the largest.
int64_t Sum(int64_t a, int64_t b) {
  int64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? INT64_MAX : sum;
}

}  // namespace

class ShardMerge::State {
 public:
  State(Sink out, Sink err, bool eight_bit)
      : out_(std::move(out)), err_(std::move(err)), eight_bit_(eight_bit) {}

  void Take(std::string_view line, std::string_view shard, int64_t number) {
    if (line.empty()) return;
    Json o = json::ReadLine(line);
    if (o.is_discarded()) {
      Broken(std::string(shard) + ":" + std::to_string(number), texts::kNotAShardLine);
      return;
    }
    if (o.contains("summary")) {
      TakeSummary(std::move(o));
    } else if (o.contains("message")) {
      TakeMessage(std::move(o));
    } else if (o.contains("offset")) {
      TakeFind(std::move(o));
    } else {
      Broken(std::string(shard) + ":" + std::to_string(number), texts::kNotAShardLine);
    }
  }

  int Finish() {
    CloseSplit();
    if (HasRunSummary(run_)) Err(RunSummaryText(run_, false, false));
    return run_.failed > 0 || broken_ ? 1 : 0;
  }

 private:
  // A range of a file, from a line's "range".
  struct Part {
    int64_t start = 0;
    int64_t end = -1;  // -1: the end of the file
  };
  static std::optional<Part> PartOf(const Json& o) {
    const auto at = o.find("range");
    if (at == o.end() || !at->is_object()) return std::nullopt;
    return Part{IntAt(*at, "start", 0), IntAt(*at, "end", -1)};
  }

  // The scanned thing whose finds come now.
  struct Thing {
    bool open = false;
    std::string file;
    Json member;
    bool hashed_truncated = false;  // its first truncated find has come
    int64_t duplicates = 0;
  };

  // A file scanned in parts (--range), while its parts come.
  struct Split {
    bool active = false;
    std::string file;
    int64_t last_start = 0;  // the part whose lines come now
    int64_t next = 0;        // where the part after it starts
    int64_t size = -1;       // -1: no summary yet
    bool complete = false;   // its parts reach the end of the file
    bool failed = false;     // a part failed: the later ones are left out
    int64_t failed_at = 0;
    int64_t hits = 0;  // the numbered finds of the parts summed up so far
    Json summary;      // their counts, null until a part's summary
  };

  void Out(const Json& o) { out_(json::Line(o)); }
  // Messages come from the shards' lines: filtered as every text on
  // standard error is.
  void Err(const std::string& text) {
    err_("sonarex: " + text::TerminalText(text, eight_bit_) + "\n");
  }

  void Broken(const std::string& where, std::string_view why) {
    Err(where + ": " + std::string(why));
    broken_ = true;
  }

  bool IsThing(const std::string& file, const Json& member) const {
    return thing_.open && thing_.file == file && thing_.member == member;
  }

  void StartThing(const std::string& file, const Json& member) {
    if (file != closed_file_) closed_file_.clear();
    thing_ = Thing{true, file, member, false, 0};
  }

  // Whether a line of the file `file` (not of a member) continues the split
  // file whose parts come now.
  bool InSplit(const std::string& file) const {
    return split_.active && !split_.complete && split_.file == file;
  }

  void TakeFind(Json o) {
    const std::string file = o["file"].get<std::string>();
    const Json member = o.contains("member") ? o["member"] : Json(nullptr);
    if (member.is_null() && InSplit(file)) {
      // A later part of the file: it is left out after a failed one.
      if (split_.failed && split_.next > split_.failed_at) return;
      auto hit = o.find("hit");
      if (hit != o.end() && hit->is_number_integer()) *hit = Sum(hit->get<int64_t>(), split_.hits);
    } else {
      CloseSplit();
      if (!IsThing(file, member)) StartThing(file, member);
    }
    // A truncated find reaches the end of the file: the later ones lie in
    // the first one's bytes, and only that one is hashed.
    auto sha = o.find("sha256");
    const bool hashed = sha != o.end() && sha->is_string();
    if (hashed && StringAt(o, "status") == texts::kTruncated) {
      if (thing_.hashed_truncated) *sha = nullptr;
      thing_.hashed_truncated = true;
    }
    Json first = nullptr;
    if (sha != o.end() && sha->is_string()) {
      const auto [at, added] = first_.try_emplace(sha->get<std::string>());
      if (added) {
        at->second = {file, member, IntAt(o, "offset", 0)};
      } else {
        first["file"] = at->second.file;
        first["member"] = at->second.member;
        first["offset"] = at->second.offset;
        ++thing_.duplicates;
      }
    }
    if (o.contains("duplicate_of")) o["duplicate_of"] = first;
    Out(o);
  }

  void TakeSummary(Json o) {
    const std::string file = o["file"].get<std::string>();
    const Json member = o.contains("member") ? o["member"] : Json(nullptr);
    const std::optional<Part> part = PartOf(o);
    if (!part || !member.is_null()) {
      CloseSplit();
      WriteSummary(std::move(o), file, member);
      return;
    }
    if (!SplitPart(file, *part)) return;
    const int64_t size = IntAt(o, "size", 0);
    if (split_.size >= 0 && size != split_.size) {
      Broken(file, texts::kShardSizesDiffer);
    }
    split_.size = size;
    const bool counted = !(split_.failed && part->start > split_.failed_at);
    if (counted) {
      if (split_.summary.is_null()) {
        split_.summary = o;
        split_.summary.erase("range");
      } else {
        for (const char* key :
             {"finds", "modules", "truncated", "rejected", "chance_matches", "not_loaded"}) {
          if (split_.summary.contains(key)) {
            split_.summary[key] = Sum(IntAt(split_.summary, key, 0), IntAt(o, key, 0));
          }
        }
      }
      split_.hits = Sum(split_.hits, IntAt(o, "finds", 0));
    }
    split_.next = part->end < 0 ? size : part->end;
    split_.complete = part->end < 0 || part->end >= size;
    if (split_.complete) CloseSplit();
  }

  void TakeMessage(Json o) {
    const std::string file = o["file"].get<std::string>();
    if (const std::optional<Part> part = PartOf(o)) {
      if (!SplitPart(file, *part, /*message=*/true)) return;
      if (split_.failed && part->start > split_.failed_at) return;
      if (split_.active && StringAt(o, "kind") == json::KindName(json::MessageKind::kFailed) &&
          !split_.failed) {
        split_.failed = true;
        split_.failed_at = part->start;
      }
      o.erase("range");
    }
    const std::string kind = StringAt(o, "kind");
    if (kind == json::KindName(json::MessageKind::kWarning)) {
      if (warned_) return;
      warned_ = true;
    }
    if (kind == json::KindName(json::MessageKind::kFailed)) ++run_.failed;
    if (kind == json::KindName(json::MessageKind::kSkipped)) ++run_.skipped;
    Err(StringAt(o, "message"));
    Out(o);
  }

  // Places a line of `part` of `file` among the parts of the split file:
  // false when it is to be left out (a part past the end of the file).
  bool SplitPart(const std::string& file, const Part& part, bool message = false) {
    // The messages of an archive's members, which the last part scans after
    // the file's own summary.
    if (message && !split_.active && file == closed_file_ && part.start == closed_start_) {
      return true;
    }
    if (split_.active && split_.file == file) {
      if (part.start == split_.last_start) return true;
      if (!split_.complete && part.start == split_.next && split_.size >= 0) {
        split_.last_start = part.start;
        return true;
      }
      if (split_.complete && split_.size >= 0 && part.start >= split_.size && part.start > 0) {
        return false;
      }
    }
    CloseSplit();
    if (part.start != 0) Broken(file, texts::kShardPartsMissing);
    split_ = Split{};
    split_.active = true;
    split_.file = file;
    split_.last_start = part.start;
    split_.next = part.start;
    if (!IsThing(file, Json(nullptr))) StartThing(file, Json(nullptr));
    return true;
  }

  // Ends the split file whose parts came last: its one summary.
  void CloseSplit() {
    if (!split_.active) return;
    if (!split_.complete && !split_.failed && split_.size >= 0) {
      Broken(split_.file, texts::kShardPartsMissing);
    }
    Split split = std::move(split_);
    split_ = Split{};
    closed_file_ = split.file;
    closed_start_ = split.last_start;
    if (!split.summary.is_null()) WriteSummary(std::move(split.summary), split.file, nullptr);
  }

  void WriteSummary(Json o, const std::string& file, const Json& member) {
    const int64_t duplicates = IsThing(file, member) ? thing_.duplicates : 0;
    if (o.contains("duplicates")) o["duplicates"] = duplicates;
    thing_ = Thing{};
    ++run_.scanned;
    if (!member.is_null()) ++run_.members;
    run_.modules = Sum(run_.modules, IntAt(o, "modules", 0));
    run_.truncated = Sum(run_.truncated, IntAt(o, "truncated", 0));
    run_.rejected = Sum(run_.rejected, IntAt(o, "rejected", 0));
    run_.duplicates += duplicates;
    run_.not_loaded = Sum(run_.not_loaded, IntAt(o, "not_loaded", 0));
    Out(o);
  }

  struct Place {
    std::string file;
    Json member;
    int64_t offset = 0;
  };

  Sink out_;
  Sink err_;
  bool eight_bit_;
  RunCounts run_;
  bool warned_ = false;
  bool broken_ = false;
  std::unordered_map<std::string, Place> first_;  // by digest
  Thing thing_;
  Split split_;
  std::string closed_file_;  // the split file that ended last, and its last part
  int64_t closed_start_ = -1;
};

ShardMerge::ShardMerge(Sink out, Sink err, bool eight_bit)
    : state_(std::make_unique<State>(std::move(out), std::move(err), eight_bit)) {}
ShardMerge::~ShardMerge() = default;

void ShardMerge::Take(std::string_view line, std::string_view shard, int64_t line_number) {
  state_->Take(line, shard, line_number);
}

int ShardMerge::Finish() { return state_->Finish(); }

int MergeShardFiles(const std::vector<std::string>& shards) {
  const bool eight_bit = LocaleIsEightBit();
  ShardMerge merge([](std::string_view s) { std::fwrite(s.data(), 1, s.size(), stdout); },
                   [](std::string_view s) {
                     std::fflush(stdout);
                     std::fwrite(s.data(), 1, s.size(), stderr);
                   },
                   eight_bit);
  int status = 0;
  // "sonarex: WHAT: TEXT" after the lines so far; `what` is filtered already.
  const auto failed = [&status](const std::string& what, const std::string& text) {
    std::fflush(stdout);
    std::fprintf(stderr, "sonarex: %s: %s\n", what.c_str(), text.c_str());
    status = 1;
  };
  char* line = nullptr;
  size_t capacity = 0;
  for (const std::string& name : shards) {
    const bool standard_input = name == "-";
    std::FILE* f = standard_input ? stdin : std::fopen(name.c_str(), "re");
    if (f == nullptr) {
      const int err = errno;
      failed(text::TerminalText(name, eight_bit), texts::FailureText(err, name));
      continue;
    }
    int64_t number = 0;
    ssize_t n;
    while ((n = ::getline(&line, &capacity, f)) >= 0) {
      ++number;
      std::string_view text(line, static_cast<size_t>(n));
      if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
      merge.Take(text, name, number);
    }
    if (std::ferror(f) != 0) {
      const int err = errno;
      failed(text::TerminalText(name, eight_bit), texts::FailureText(err, name));
    }
    if (!standard_input) std::fclose(f);
  }
  std::free(line);
  if (merge.Finish() != 0) status = 1;
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    failed(std::string(texts::kStandardOutput), texts::FailureText(errno != 0 ? errno : EIO, ""));
  }
  return status;
}

}  // namespace sonarex::cli
