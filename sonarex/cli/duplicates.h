#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "files/file_system.h"
#include "util/sha256.h"

namespace sonarex::cli {

// Where a module was found: the scanned file, the archive member inside it
// (none for a plain file), its offset and its hit number there.
struct FindPlace {
  std::string file;
  std::optional<std::string> member;
  int64_t offset = 0;
  int64_t number = 0;
};

// The modules of a run by the digest of their bytes, so that a module found
// again (in the same file or another) names the first place it was found.
class Duplicates {
 public:
  // The place these bytes were first found, or null when they are new:
  // `place` is then remembered as theirs.
  const FindPlace* FirstOf(const util::Sha256::Digest& digest, const FindPlace& place);

  // How a list names `first` from a find in `file` / `member`: "#n" in the
  // same file, "FILE #n" or "FILE:MEMBER #n" in another.
  static std::string Name(const FindPlace& first, const std::string& file,
                          const std::optional<std::string>& member);

 private:
  struct Hash {
    size_t operator()(const util::Sha256::Digest& d) const {
      size_t h = 0;
      for (size_t i = 0; i < sizeof h; ++i) h = h << 8 | d[i];
      return h;
    }
  };
  std::unordered_map<util::Sha256::Digest, FindPlace, Hash> first_;
};

// What ReadRange did: the bytes read (fewer than asked where the file ends)
// and the errno of a failed read (0 when none failed).
struct RangeRead {
  int64_t read = 0;
  int error = 0;
};

// Reads `length` bytes at `start` of `fd` through `buffer` into `sha`, and
// appends them to `keep` when given. Ends early where the file ends.
RangeRead ReadRange(FileSystem& fs, int fd, int64_t start, int64_t length,
                    std::span<uint8_t> buffer, util::Sha256& sha, std::vector<uint8_t>* keep);
// The same over bytes in memory.
RangeRead ReadRange(std::span<const uint8_t> bytes, int64_t start, int64_t length, util::Sha256& sha,
                    std::vector<uint8_t>* keep);

}  // namespace sonarex::cli
