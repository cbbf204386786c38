#include "cli/finder.h"

#include <string>

namespace sonarex::cli {

void FindIdsReference(std::span<const uint8_t> data, IdMask mask, int64_t base,
                      std::vector<IdHit>& out) {
  ModuleIdFinder().FindReference(data, mask, base, out);
}

void FindIdsWith(FinderKind kind, std::span<const uint8_t> data, IdMask mask, int64_t base,
                 std::vector<IdHit>& out) {
  const find::Finder& finder = ModuleIdFinder();
  finder.Find(kind, *finder.Compile(mask), data, base, out);
}

void FindIds(std::span<const uint8_t> data, IdMask mask, int64_t base, std::vector<IdHit>& out) {
  static const FinderKind kind = ActiveFinderKind();
  FindIdsWith(kind, data, mask, base, out);
}

int64_t CountCandidates(FinderKind kind, std::span<const uint8_t> data, IdMask mask) {
  const find::Finder& finder = ModuleIdFinder();
  return finder.CountCandidates(kind, *finder.Compile(mask), data);
}

int ScanFileWith(int fd, IdMask mask, const ScanSettings& settings,
                 const std::function<void(const IdHit&)>& on_hit,
                 const std::function<void(int64_t searched)>& on_progress) {
  return find::ScanFile(fd, ModuleIdFinder(), mask, settings, on_hit, on_progress);
}

int ScanFile(int fd, IdMask mask, const std::function<void(const IdHit&)>& on_hit,
             const std::function<void(int64_t searched)>& on_progress) {
  return ScanFileWith(fd, mask, ScanSettings{}, on_hit, on_progress);
}

}  // namespace sonarex::cli
