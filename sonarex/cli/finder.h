#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "find/module_ids.h"
#include "find/finder.h"

namespace sonarex::cli {

using find::FinderKind;
using find::IdHit;
using find::ScanSettings;

// Every occurrence of every ID in `mask` that lies wholly inside `data`,
// appended to `out` by increasing position (the same position: table order),
// with positions counted from `base`. The plain search, one comparison per
// place and ID.
void FindIdsReference(std::span<const uint8_t> data, IdMask mask, int64_t base,
                      std::vector<IdHit>& out);
// The same result, fast.
void FindIds(std::span<const uint8_t> data, IdMask mask, int64_t base, std::vector<IdHit>& out);

// Reads the open file `fd` once from its first byte to its end (see
// find::ScanFile) and reports every occurrence of the IDs in `mask` to
// `on_hit`, in file order, on the calling thread. Returns 0, or the errno of
// a failed read (the hits before it have been reported).
int ScanFile(int fd, IdMask mask, const std::function<void(const IdHit&)>& on_hit,
             const std::function<void(int64_t searched)>& on_progress = {});
int ScanFileWith(int fd, IdMask mask, const ScanSettings& settings,
                 const std::function<void(const IdHit&)>& on_hit,
                 const std::function<void(int64_t searched)>& on_progress = {});

// Which implementation FindIds uses on this machine.
using find::ActiveFinderKind;
using find::FinderKindAvailable;
// FindIds with a given implementation (one this machine can run), so tests
// can compare each of them with the reference.
void FindIdsWith(FinderKind kind, std::span<const uint8_t> data, IdMask mask, int64_t base,
                 std::vector<IdHit>& out);
// The places the fingerprint filter of `kind` passes on to the full compare,
// to measure its rate.
int64_t CountCandidates(FinderKind kind, std::span<const uint8_t> data, IdMask mask);

}  // namespace sonarex::cli
