#include "cli/finder.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace sonarex::cli {

void FindIdsReference(std::span<const uint8_t> data, IdMask mask, int64_t base,
                      std::vector<IdHit>& out) {
  const auto ids = ModuleIds();
  for (size_t p = 0; p < data.size(); ++p) {
    for (size_t i = 0; i < ids.size(); ++i) {
      if ((mask >> i & 1u) == 0) continue;
      const auto& id = ids[i].bytes;
      if (data.size() - p >= id.size() && std::memcmp(data.data() + p, id.data(), id.size()) == 0) {
        out.push_back({base + static_cast<int64_t>(p), static_cast<int>(i)});
      }
    }
  }
}

void FindIds(std::span<const uint8_t> data, IdMask mask, int64_t base, std::vector<IdHit>& out) {
  FindIdsReference(data, mask, base, out);
}

int ScanFile(int fd, IdMask mask, const std::function<void(const IdHit&)>& on_hit,
             const std::function<void(int64_t searched)>& on_progress) {
  constexpr size_t kBlock = 1 << 20;
  constexpr size_t kKeep = 7;  // longest ID - 1
  std::vector<uint8_t> buffer(kKeep + kBlock);
  std::vector<IdHit> hits;
  size_t kept = 0;
  int64_t offset = 0;
  while (true) {
    const ssize_t got = pread(fd, buffer.data() + kept, kBlock, offset);
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    const size_t filled = kept + static_cast<size_t>(got);
    hits.clear();
    FindIds(std::span(buffer.data(), filled), mask, offset - static_cast<int64_t>(kept), hits);
    for (const auto& hit : hits) {
      // Hits wholly inside the kept bytes were reported with the last block.
      if (hit.position + static_cast<int64_t>(ModuleIds()[hit.id].bytes.size()) > offset)
        on_hit(hit);
    }
    offset += got;
    if (on_progress) on_progress(offset);
    if (got == 0) return 0;
    kept = std::min(kKeep, filled);
    std::memmove(buffer.data(), buffer.data() + filled - kept, kept);
  }
}

}  // namespace sonarex::cli
