#include "cli/id_search.h"

#include <algorithm>

namespace sonarex::cli {

bool Screen(const ByteSource& source, const find::IdHit& hit, std::span<const uint8_t> here) {
  return MayBeModule(hit, here, source.size(), [&](int64_t offset, std::span<uint8_t> out) {
    return source.ReadAt(offset, out) == 0;
  });
}

void IdSearch::Search(std::span<const uint8_t> bytes, std::vector<find::IdHit>* hits) const {
  Search(bytes, SIZE_MAX, ByteSource(bytes), 0, hits);
}

void IdSearch::Search(std::span<const uint8_t> bytes, size_t places, const ByteSource& file,
                      int64_t base, std::vector<find::IdHit>* hits) const {
  const find::Finder& finder = ModuleIdFinder();
  static const find::FinderKind kind = find::ActiveFinderKind();
  // As much of what follows a hit as ScanFile shows its screen.
  static const size_t here = std::max(finder.longest(), find::kScreenBytes);
  struct Context {
    std::span<const uint8_t> bytes;
    std::vector<find::IdHit>* hits;
    const ByteSource& file;
    int64_t base;
  } context{bytes, hits, file, base};
  finder.Search(
      kind, *compiled_, bytes, std::min(places, bytes.size()),
      [](void* c, size_t place, int id) {
        const auto& [bytes, hits, file, base] = *static_cast<Context*>(c);
        find::IdHit hit{base + static_cast<int64_t>(place), id};
        hit.screened =
            !Screen(file, hit, bytes.subspan(place, std::min(here, bytes.size() - place)));
        hits->push_back(hit);
      },
      &context);
}

void RawFeed::Seen(int64_t at, std::span<const uint8_t> bytes) {
  // Shown without gaps; a gap stops the search, and so do as many chance
  // finds as would take a few MiB (of text in a huge tar).
  if (at != next_ || hits_.size() >= kMaxHits) return;
  next_ += std::ssize(bytes);
  if (bytes.size() < 2 * keep_ + 4096) {
    tail_.insert(tail_.end(), bytes.begin(), bytes.end());
    if (tail_.size() >= 64 * keep_ + 8192) SearchTail();
    return;
  }
  // The held bytes with enough of the new ones for any ID that starts in
  // them, then the new ones in place.
  tail_.insert(tail_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(keep_));
  SearchTail();
  Search(bytes, at, bytes.size() - keep_);
  tail_.assign(bytes.end() - static_cast<std::ptrdiff_t>(keep_), bytes.end());
  tail_from_ = next_ - static_cast<int64_t>(keep_);
}

void RawFeed::SearchTail() {
  if (tail_.size() <= keep_) return;
  const size_t places = tail_.size() - keep_;
  Search(tail_, tail_from_, places);
  tail_.erase(tail_.begin(), tail_.begin() + static_cast<std::ptrdiff_t>(places));
  tail_from_ += static_cast<int64_t>(places);
}

void RawFeed::Search(std::span<const uint8_t> bytes, int64_t base, size_t places) {
  search_.Search(bytes.first(std::min(bytes.size(), places + keep_)), places, file_, base, &hits_);
}

}  // namespace sonarex::cli
