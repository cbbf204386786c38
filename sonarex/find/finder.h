#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files/file_system.h"

namespace sonarex::find {

// At most this many IDs in one finder.
inline constexpr int kMaxIds = 128;

// Bit i set: ID i of a finder is searched.
using IdMask = unsigned __int128;
inline constexpr IdMask kAllIds = ~IdMask{0};

// One occurrence of an ID: the 0-based offset of its first byte and its
// index in the finder's list.
struct IdHit {
  int64_t position;
  int id;
  bool screened = false;  // turned down by ScanSettings::screen
  bool operator==(const IdHit&) const = default;
};

// The implementations of the fingerprint filter.
enum class FinderKind { kPortable, kSsse3, kAvx2, kAvx512 };
// The fastest one this machine runs.
FinderKind ActiveFinderKind();
bool FinderKindAvailable(FinderKind kind);

// A byte at `at` bytes past a place whose bits of `mask` lie in
// [low, high].
struct ByteRange {
  uint16_t at;
  uint8_t low;
  uint8_t high;
  uint8_t mask = 0xFF;
};

// A place found without an ID: every range holds there. The ranges are
// tested in their order, so the one that turns down most places comes first.
struct Probe {
  std::vector<ByteRange> ranges;  // at least one
};

// A layout of a list's IDs made before (for the format registry's IDs, at
// build time) by a finder of that list: the fingerprint's width and each
// ID's bucket and anchor, as Finder::bucket and Finder::anchor give them.
struct LayoutTable {
  std::span<const std::string_view> ids;  // the list it was made for
  int print = 3;
  std::span<const uint8_t> buckets;  // per ID
  std::span<const uint8_t> anchors;  // per ID
};

// Finds every occurrence of a list of IDs (byte strings of 1 byte and up,
// compared exactly) in one pass over the bytes: a filter looks at the first
// bytes of every place, many places at a time with vector instructions, and
// only places it passes are compared in full. Probes follow the IDs in the
// list: each is tested at every place, many at a time, and reported where it
// holds like an ID (a place whose ranges reach past the bytes is not
// tested). Built once per list; the searches are const and may run on
// several threads at once.
class Finder {
 public:
  // At most kMaxIds IDs and probes, no ID empty. A table made for the same
  // list spares the making of the layout (a third of a millisecond for the
  // registry's IDs, at every start); one for another list is not taken.
  // The hits never depend on the layout, only the speed.
  explicit Finder(std::vector<std::string> ids, std::vector<Probe> probes = {},
                  const LayoutTable* made = nullptr);
  ~Finder();
  Finder(const Finder&) = delete;
  Finder& operator=(const Finder&) = delete;

  // IDs and probes.
  size_t size() const { return ids_.size() + probes_.size(); }
  // ID i, or "" for a probe.
  std::string_view id(int i) const {
    // Not one ?: of the string and "": its type would be a temporary string.
    if (static_cast<size_t>(i) < ids_.size()) return ids_[static_cast<size_t>(i)];
    return {};
  }
  // The most bytes an ID or a probe's ranges span from its place.
  size_t longest() const { return longest_; }
  // Bytes of each place the filter looks at: 2 or 3.
  int fingerprint_bytes() const;
  // ID i's bucket, and the offset in it of its fingerprint.
  int bucket(int i) const;
  int anchor(int i) const;

  // The filter tables of the IDs in one mask, for the searches below.
  class Compiled;
  struct CompiledDeleter {
    void operator()(const Compiled* c) const;
  };
  using CompiledPtr = std::unique_ptr<const Compiled, CompiledDeleter>;
  CompiledPtr Compile(IdMask mask) const;
  // The same, compiled on first use and kept while the finder lives (a run
  // scans many files with one mask); null once a few masks are kept.
  const Compiled* Kept(IdMask mask) const;

  struct Layout;  // the IDs' buckets, built once

  // Every occurrence of every ID in `mask` that lies wholly inside `data`,
  // appended to `out` by increasing position (the same position: list
  // order), with positions counted from `base`. The plain search, one
  // comparison per place and ID.
  void FindReference(std::span<const uint8_t> data, IdMask mask, int64_t base,
                     std::vector<IdHit>& out) const;
  // The same result, fast.
  void Find(FinderKind kind, const Compiled& ids, std::span<const uint8_t> data, int64_t base,
            std::vector<IdHit>& out) const;
  // The IDs at the places [0, limit) of `data` (IDs may reach past limit,
  // not past the end): on_id(place, id) in order.
  using OnId = void (*)(void* context, size_t place, int id);
  void Search(FinderKind kind, const Compiled& ids, std::span<const uint8_t> data, size_t limit,
              OnId on_id, void* context) const;
  // The places the filter of `kind` passes on to the full compare, to
  // measure its rate.
  int64_t CountCandidates(FinderKind kind, const Compiled& ids,
                          std::span<const uint8_t> data) const;

 private:
  std::vector<std::string> ids_;
  std::vector<Probe> probes_;
  size_t longest_ = 0;
  std::unique_ptr<const Layout> layout_;
  mutable std::mutex kept_mutex_;
  mutable std::vector<std::pair<IdMask, CompiledPtr>> kept_;
};

// How ScanFile reads: the defaults suit large files; tests use small blocks
// to put IDs across block boundaries.
struct ScanSettings {
  size_t block_size = size_t{1} << 20;  // 1 byte to 32 MiB
  // Reading and searching threads besides the caller; -1: one fewer than
  // the cores the process may use (none on one core), at most six.
  int threads = -1;
  FinderKind kind = ActiveFinderKind();
  // Search a regular file in place, mapped block by block, rather than
  // copy it out. Off by default: with several cores, copying pieces into a
  // page-aligned buffer and searching them while they are in the core's
  // cache is far faster, as each unmapping interrupts the other cores the
  // process runs on; on one core mapping is faster (SettingsForCores).
  bool map_file = false;
  // Run for every hit on the thread that found it, in parallel with the
  // reading of other blocks (so it must be thread-safe), with the bytes of
  // the file at hand from the hit's position on (its ID and at least
  // kScreenBytes - 1 bytes after it, fewer only where the file ends); a hit
  // it turns down still reaches on_hit, marked as screened. The bytes lie
  // where the search found them, in its buffer or in a mapping of the file
  // (a file cut short under it reads as zeros there, and the block is then
  // searched again as read). Costly checks of hits that are mostly chance
  // matches belong here.
  std::function<bool(const IdHit&, std::span<const uint8_t> here)> screen;
  // The first place searched: the bytes before it are not read.
  int64_t from = 0;
  // The place after the last one searched, or -1 for the end of the file:
  // IDs that start before it are reported, and their bytes and those the
  // screen looks at are read past it.
  int64_t to = -1;
  // Asked on the calling thread after the hits of each block are reported,
  // with the offset the file has been searched up to: false stops the scan
  // there (ScanFile then returns ECANCELED).
  std::function<bool(int64_t searched)> keep_going;
  // The file system `fd` is read through (its descriptors the kernel's);
  // null: the machine's.
  FileSystem* fs = nullptr;
};
inline constexpr size_t kScreenBytes = 1024;

// The settings that read a large file fastest on the cores the process may
// use: on one core the file is searched in place, mapped 8 MiB at a time
// (with no other core to interrupt when a mapping goes, that spares the copy
// of every byte); with more, copied a piece at a time (the defaults).
ScanSettings SettingsForCores();

// Reads the open file `fd` once from its first byte (settings.from) to its
// end (settings.to) in large blocks, with constant memory, and reports every occurrence of
// the IDs in `mask` to `on_hit`, in file order, on the calling thread,
// including IDs that straddle two blocks. `on_progress` (optional) gets the
// offset up to which the file has been searched, at most a few hundred times
// per file. Returns 0, or the errno of a failed read (the hits before it have
// been reported), or ECANCELED when settings.keep_going stopped it.
int ScanFile(int fd, const Finder& finder, IdMask mask, const ScanSettings& settings,
             const std::function<void(const IdHit&)>& on_hit,
             const std::function<void(int64_t searched)>& on_progress = {});

}  // namespace sonarex::find
