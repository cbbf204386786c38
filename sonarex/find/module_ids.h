#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "find/finder.h"
#include "formats/format.h"

// The IDs of the format registry, which the command line and the interactive
// scan both search for, with the scan options that enable them and the
// finder over them.
namespace sonarex {

// One identification string that modules of a format carry in real files:
// an ID of the format registry.
struct ModuleId {
  std::string_view bytes;  // compared exactly, with case
  int offset;              // place of the ID inside its module
  const formats::Format* format;
  const formats::Id* id;
  int option;  // index of the scan option that enables it (OptionNames())
};

// Every ID of every format, in registry order (at most find::kMaxIds), then
// the formats found without an ID (empty bytes), by the fields of their
// headers.
std::span<const ModuleId> ModuleIds();

// Bit i set: ModuleIds()[i] is searched.
using IdMask = find::IdMask;

// The finder over ModuleIds(): an IdHit's id is an index in that table.
const find::Finder& ModuleIdFinder();
// The finder's probe for a format found by the fields of its header (an ID
// without bytes).
find::Probe FieldProbe(const formats::Id& id);

// The scan options, named as on the command line: the distinct option names
// of the IDs in registry order (at most 64). Bit j of an option set stands
// for OptionNames()[j].
std::span<const std::string_view> OptionNames();
using OptionSet = uint64_t;
inline constexpr OptionSet kAllOptions = ~OptionSet{0};

// The options on when none are given: all but those whose IDs are searched
// only when asked for (formats::Id::asked_for).
OptionSet DefaultOptions();

// The IDs enabled by an option set.
IdMask IdsForOptions(OptionSet options);

// Parses a comma-separated list of option names (case ignored, "all"
// allowed). False, with the offending name in *bad, for an unknown or empty
// name.
bool ParseOptions(std::string_view text, OptionSet* options, std::string* bad);

// An ID this short occurs by chance in any data, thousands of times per GiB,
// and so do a common word and the fields of a format without an ID: their
// finds whose header fails are counted, not listed.
inline bool HasShortId(const ModuleId& id) { return id.bytes.size() < 4 || id.id->common; }

// A place found by a format's fields, or by a common word, is a find only
// where the format's check passes: the others are not even chance matches.
inline bool OnlyModulesAreFinds(const ModuleId& id) { return id.bytes.empty() || id.id->common; }

// The largest offset of an ID in its module (1464 bytes): a find to come
// starts at or after the place searched up to, less this.
int64_t MaxIdOffset();

// Where the module of a hit's find starts: before 0 for an ID that lies too
// close to the start of the file.
inline int64_t StartOf(const find::IdHit& hit) {
  return hit.position - ModuleIds()[static_cast<size_t>(hit.id)].offset;
}

// The order of a file's finds: by the start of their modules, then by the
// places of their IDs, then by the IDs' order in the table. An ID lies up
// to MaxIdOffset() bytes into its module, so a find may come before one
// whose ID lies before its own; a run over a range of the file gives a
// stretch of this order.
inline bool FindsBefore(const find::IdHit& a, const find::IdHit& b) {
  const int64_t sa = StartOf(a), sb = StartOf(b);
  if (sa != sb) return sa < sb;
  if (a.position != b.position) return a.position < b.position;
  return a.id < b.id;
}

// Hits of bytes held whole, from file order into the order of finds.
void SortFinds(std::span<find::IdHit> hits);

// Hits that come in file order, as a search finds them, put in the order of
// finds as they come: a hit is held until the search has passed its start
// plus the largest ID offset, where no hit to come can go before it. It
// holds the hits of at most that many bytes.
class FindOrder {
 public:
  // The next hit in file order.
  void Add(const find::IdHit& hit) {
    held_.push_back(hit);
    std::push_heap(held_.begin(), held_.end(), After);
  }
  // Every hit before `position` has been added: take(hit) for each held one
  // that no hit to come can go before, in order.
  template <typename Take>
  void Release(int64_t position, const Take& take) {
    while (!held_.empty() && StartOf(held_.front()) <= position - reach_) Pop(take);
  }
  // Every hit has been added: take(hit) for each held one, in order.
  template <typename Take>
  void ReleaseAll(const Take& take) {
    while (!held_.empty()) Pop(take);
  }
  void Clear() { held_.clear(); }

 private:
  static bool After(const find::IdHit& a, const find::IdHit& b) { return FindsBefore(b, a); }
  template <typename Take>
  void Pop(const Take& take) {
    std::pop_heap(held_.begin(), held_.end(), After);
    const find::IdHit hit = held_.back();
    held_.pop_back();
    take(hit);
  }

  const int64_t reach_ = MaxIdOffset();
  std::vector<find::IdHit> held_;  // a heap, the first find on top
};

// The hits of a file in order, one find per place: the IDs of one format
// at one place (the short one and the longer one that begins with it) are
// one find.
class FindPlaces {
 public:
  // Whether a hit of `id` whose module starts at `start` is the first at
  // that place.
  bool First(const ModuleId& id, int64_t start) {
    if (have_last_ && last_format_ == id.format && last_start_ == start) return false;
    have_last_ = true;
    last_format_ = id.format;
    last_start_ = start;
    return true;
  }

 private:
  bool have_last_ = false;
  const formats::Format* last_format_ = nullptr;
  int64_t last_start_ = 0;
};

// The type codes of the formats with short IDs, as a list reads them: "669
// and MTM".
std::string ShortIdFormats();

// The screen of a hit (ScanSettings::screen), run on the reading threads:
// short IDs occur by chance in any data, tens of thousands of times per GiB,
// and checking them all on the caller's thread would make it the
// bottleneck. False when the hit cannot be a module: the format's cheap test
// of the bytes at hand (`here`, from the ID on) fails, or else its header
// check, made through `read` in a file of `size` bytes. Hits of longer IDs
// always pass, and so does a hit whose read fails (the caller checks it
// again and reports the failure).
bool MayBeModule(const find::IdHit& hit, std::span<const uint8_t> here, int64_t size,
                 const formats::ReadAtFn& read);

}  // namespace sonarex
