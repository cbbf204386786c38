#pragma once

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

}  // namespace sonarex::cli
