#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "cli/byte_source.h"
#include "find/finder.h"
#include "find/module_ids.h"

namespace sonarex::cli {

// The screen of a hit of `source` on the reading threads: MayBeModule.
// Finds it passes, and those whose read fails, are checked again by the
// judge.
bool Screen(const ByteSource& source, const find::IdHit& hit, std::span<const uint8_t> here);

// The search of bytes in memory for the IDs of a run's scan options, with
// the hits screened as find::ScanFile screens a file's: the same hits,
// without a reader's set-up. Thread-safe.
class IdSearch {
 public:
  explicit IdSearch(IdMask mask) : compiled_(ModuleIdFinder().Compile(mask)) {}

  // The hits of a member's bytes in memory.
  void Search(std::span<const uint8_t> bytes, std::vector<find::IdHit>* hits) const;
  // The hits at the first `places` places of `bytes`, which lie at `base` of
  // the file `file`, screened with the file's bytes.
  void Search(std::span<const uint8_t> bytes, size_t places, const ByteSource& file, int64_t base,
              std::vector<find::IdHit>* hits) const;

 private:
  const find::Finder::CompiledPtr compiled_;
};

// The search of a file's bytes shown in order, a read at a time (as an
// archive reader reads them), with the hits screened as ScanFile screens
// them: every place up to searched_to(), the place from which ScanFile goes
// on. Each read is searched where it lies but for the last bytes, which wait
// with the next read's first ones for the IDs across the two.
class RawFeed {
 public:
  RawFeed(const IdSearch& search, const ByteSource& file)
      : search_(search), file_(file), keep_(ModuleIdFinder().longest() - 1) {}

  void Seen(int64_t at, std::span<const uint8_t> bytes);

  const std::vector<find::IdHit>& hits() const { return hits_; }
  int64_t searched_to() const { return tail_from_; }

 private:
  // The places of the held bytes that have the bytes of any ID after them.
  void SearchTail();
  void Search(std::span<const uint8_t> bytes, int64_t base, size_t places);

  static constexpr size_t kMaxHits = size_t{1} << 18;
  const IdSearch& search_;
  const ByteSource& file_;
  const size_t keep_;
  int64_t next_ = 0;           // the offset the next bytes shown start at
  std::vector<uint8_t> tail_;  // bytes from tail_from_ whose places wait
  int64_t tail_from_ = 0;
  std::vector<find::IdHit> hits_;
};

}  // namespace sonarex::cli
