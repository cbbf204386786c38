#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "archives/member.h"
#include "cli/byte_source.h"
#include "cli/duplicates.h"
#include "cli/info.h"
#include "cli/plan.h"
#include "cli/report.h"
#include "cli/settings.h"
#include "cli/summary.h"
#include "cli/writer.h"
#include "find/finder.h"
#include "formats/format.h"
#include "util/sha256.h"

namespace sonarex::cli {

// What the read of a valid find's bytes gives: their digest, when they are
// hashed, and with --info the module player's facts.
struct Examined {
  bool hashed = false;
  util::Sha256::Digest digest{};
  ModuleInfo info;
};

// Reads the bytes of a valid find at `start` of `source` (up to its end):
// hashed when `hash`, and with `info` loaded in the module player. 0 or the
// errno of a failed read. Thread-safe for bytes in memory.
int ExamineBytes(const ByteSource& source, int64_t start, const formats::Check& check, bool hash,
                 bool info, CopyBuffer& buffer, Examined* out);

// A find of a member that the look ahead checked and examined.
struct SettledFind {
  formats::Check check;
  Examined examined;
};
struct SettledFinds final : archives::MemberNotes {
  std::vector<std::optional<SettledFind>> finds;  // by hit: those the judge checks
  int64_t Footprint() const override;
};

// What the judge finds of the hits of a member's `bytes`, in the same steps,
// on the unpacking thread: the same finds at one place are one, screened
// hits are only counted, and of the truncated finds only the first is
// hashed. `hits` come in the order of finds (SortFinds). Thread-safe.
std::unique_ptr<SettledFinds> SettleFinds(std::span<const uint8_t> bytes,
                                          const std::vector<find::IdHit>& hits, bool info);

// The judgement of each hit of a scanned thing, in the order of its finds
// (FindOrder: by their modules' starts): which hits are one find, its
// header's check, its hit number (the plan's, with --plan), its digest and
// the place its bytes were found before in the run, --info's figures,
// whether it overlaps the find before it, and the counts.
// A find then goes to the reporter (--list) or to the writer (--extract).
class Judge {
 public:
  // `writer` for --extract, `plan` with --plan.
  Judge(const Settings& settings, Reporter& reporter, ModuleWriter* writer, const Plan* plan);

  // A thing begins: the finds reported are those that start in [from, to).
  void Begin(Thing* thing, int64_t from = INT64_MIN, int64_t to = INT64_MAX);
  // A hit of the thing, in file order (as a search finds them): judged once
  // no hit to come can go before it (FindOrder).
  void OnHit(const find::IdHit& hit);
  // A hit, in the order of finds (the hits of bytes in memory, sorted by
  // SortFinds); `settled`: the look ahead checked it already.
  void OnFind(const find::IdHit& hit, const SettledFind* settled = nullptr);
  // Every ID before `position` has been reported: a find to come starts at
  // or after position - the largest ID offset, and so the finds held that
  // start before are judged; once that is past the open find's end, nothing
  // can overlap it any more.
  void Passed(int64_t position);
  // Every hit has been reported: the ones held are judged.
  void End();
  // The thing could not be read to its end, reported already.
  void Fail() { failed_ = true; }

  const Counts& counts() const { return counts_; }
  bool failed() const { return failed_; }
  // Output the disk cannot take stops the run: later modules would fail as
  // well.
  bool stopped() const { return stopped_; }

 private:
  // What is known of a valid find's bytes.
  struct Facts {
    std::string sha256;
    const FindPlace* first = nullptr;  // the same bytes found before in the run
    ModuleInfo info;
  };

  void Failed(const std::string& what, const std::string& text);
  // The digest of a valid find's bytes, and the place they were found
  // before in the run.
  void NoteDigest(const util::Sha256::Digest& digest, const FindRef& find, Facts* facts);
  bool Examine(const FindRef& find, const formats::Check& check, Facts* facts,
               const SettledFind* settled);
  // The find before this valid one overlaps it, when it reaches past its start.
  void NoteOverlap(const FindRef& find, const formats::Check& check);
  void Extract(FindRef find, const formats::Check& check);

  const Settings& s_;
  Reporter& reporter_;
  ModuleWriter* const writer_;
  const Plan* const plan_;
  Duplicates duplicates_;
  CopyBuffer buffer_;

  Thing* thing_ = nullptr;
  Counts counts_;
  bool failed_ = false;
  bool stopped_ = false;
  int64_t from_ = INT64_MIN;
  int64_t to_ = INT64_MAX;
  FindOrder order_;
  FindPlaces places_;
  bool hashed_truncated_ = false;  // a truncated find of the thing was hashed
  // The last valid find, while a find to come may start before its end.
  bool open_ = false;
  FindRef open_find_;
  int64_t open_end_ = 0;
};

}  // namespace sonarex::cli
