#pragma once

#include <algorithm>
#include <cstddef>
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
// The lists ModuleIdFinder builds its finder of.
std::vector<std::string> ModuleIdStrings();
std::vector<find::Probe> ModuleIdProbes();
// The finder's layout made at build time (the generated registry_layout.cc),
// in the programs built with it; the others make it at their start.
const find::LayoutTable* RegistryLayout() __attribute__((weak));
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

// Hits of bytes held whole, from file order into the order of finds (as
// FindOrder puts them).
void SortFinds(std::span<find::IdHit> hits);

// The order of a file's finds: by the start of their modules, then by the
// places of their IDs, then by the IDs' order in the table. An ID lies up
// to MaxIdOffset() bytes into its module, so a find may come before one
// whose ID lies before its own; a run over a range of the file gives a
// stretch of this order. Hits that come in file order, as a search finds
// them, are put in it as they come: a hit is held until the search has
// passed its start plus the largest ID offset, where no hit to come can go
// before it, so that what is held is a batch of hits and those of at most
// that many bytes.
class FindOrder {
 public:
  // The next hit in file order. Once many are held, take(hit) for those no
  // hit to come can go before (as Release at its place): the hits are
  // released a batch at a time, which costs the search of chance hits less
  // than one at a time.
  template <typename Take>
  void Add(const find::IdHit& hit, const Take& take) {
    const Held h{hit.position - ids_[static_cast<size_t>(hit.id)].offset, hit};
    // An ID at the start of its module comes after every hit held; only one
    // that lies further into its module may go before some.
    if (first_ == held_.size() || !Before(h, held_.back())) {
      held_.push_back(h);
    } else {
      held_.insert(std::upper_bound(held_.begin() + static_cast<std::ptrdiff_t>(first_),
                                    held_.end(), h, Before),
                   h);
    }
    if (held_.size() - first_ >= kBatch) Release(hit.position, take);
  }
  // Every hit before `position` has been added: take(hit) for each held one
  // that no hit to come can go before, in order. A hit to come starts at
  // position - the largest ID offset or later.
  template <typename Take>
  void Release(int64_t position, const Take& take) {
    const int64_t earliest = position - reach_;
    while (first_ < held_.size() && held_[first_].start < earliest) take(held_[first_++].hit);
    Compact();
  }
  // Every hit has been added: take(hit) for each held one, in order.
  template <typename Take>
  void ReleaseAll(const Take& take) {
    while (first_ < held_.size()) take(held_[first_++].hit);
    Compact();
  }
  void Clear() {
    held_.clear();
    first_ = 0;
  }

 private:
  struct Held {
    int64_t start;
    find::IdHit hit;
  };
  static bool Before(const Held& a, const Held& b) {
    if (a.start != b.start) return a.start < b.start;
    if (a.hit.position != b.hit.position) return a.hit.position < b.hit.position;
    return a.hit.id < b.hit.id;
  }
  void Compact() {
    if (first_ == held_.size()) {
      Clear();
    } else if (first_ >= 256 && first_ * 2 >= held_.size()) {
      held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(first_));
      first_ = 0;
    }
  }

  static constexpr size_t kBatch = 512;
  const ModuleId* const ids_ = ModuleIds().data();
  const int64_t reach_ = MaxIdOffset();
  std::vector<Held> held_;  // those from first_ on, in order
  size_t first_ = 0;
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
