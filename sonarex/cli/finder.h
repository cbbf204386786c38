#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "cli/ids.h"

namespace sonarex::cli {

// One occurrence of an ID: the 0-based offset of its first byte and its index
// in ModuleIds().
struct IdHit {
  int64_t position;
  int id;
  bool screened = false;  // turned down by ScanSettings::screen
  bool operator==(const IdHit&) const = default;
};

// Every occurrence of every ID in `mask` that lies wholly inside `data`,
// appended to `out` by increasing position (the same position: table order),
// with positions counted from `base`. The plain search, one comparison per
// place and ID.
void FindIdsReference(std::span<const uint8_t> data, IdMask mask, int64_t base,
                      std::vector<IdHit>& out);
// The same result, fast.
void FindIds(std::span<const uint8_t> data, IdMask mask, int64_t base, std::vector<IdHit>& out);

// Reads the open file `fd` once from its first byte to its end in large
// blocks, with constant memory, and reports every occurrence of the IDs in
// `mask` to `on_hit`, in file order, on the calling thread, including IDs
// that straddle two blocks. `on_progress` (optional) gets the number of bytes
// searched so far, at most a few hundred times per file. Returns 0, or the
// errno of a failed read (the hits before it have been reported).
int ScanFile(int fd, IdMask mask, const std::function<void(const IdHit&)>& on_hit,
             const std::function<void(int64_t searched)>& on_progress = {});

// Which implementation FindIds uses on this machine.
enum class FinderKind { kPortable, kSsse3, kAvx2 };
FinderKind ActiveFinderKind();
bool FinderKindAvailable(FinderKind kind);
// FindIds with a given implementation (one this machine can run), so tests
// can compare each of them with the reference.
void FindIdsWith(FinderKind kind, std::span<const uint8_t> data, IdMask mask, int64_t base,
                 std::vector<IdHit>& out);
// The places the fingerprint filter of `kind` passes on to the full compare,
// to measure its rate.
int64_t CountCandidates(FinderKind kind, std::span<const uint8_t> data, IdMask mask);

// How ScanFile reads: the defaults suit large files; tests use small blocks
// to put IDs across block boundaries.
struct ScanSettings {
  size_t block_size = size_t{1} << 20;  // 1 to 32 MiB
  int threads = -1;  // reading and searching threads besides the caller; -1: by the machine
  FinderKind kind = ActiveFinderKind();
  // Run for every hit on the thread that found it, in parallel with the
  // reading of other blocks (so it must be thread-safe); a hit it turns down
  // still reaches on_hit, marked as screened. Costly checks of hits that
  // are mostly chance matches belong here.
  std::function<bool(const IdHit&)> screen;
};
int ScanFileWith(int fd, IdMask mask, const ScanSettings& settings,
                 const std::function<void(const IdHit&)>& on_hit,
                 const std::function<void(int64_t searched)>& on_progress = {});

}  // namespace sonarex::cli
