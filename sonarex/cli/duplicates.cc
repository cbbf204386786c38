#include "cli/duplicates.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace sonarex::cli {

const FindPlace* Duplicates::FirstOf(const util::Sha256::Digest& digest, const FindPlace& place) {
  const auto [it, added] = first_.try_emplace(digest, place);
  return added ? nullptr : &it->second;
}

std::string Duplicates::Name(const FindPlace& first, const std::string& file,
                             const std::optional<std::string>& member) {
  const std::string number = "#" + std::to_string(first.number);
  if (first.file == file && first.member == member) return number;
  return first.file + (first.member ? ":" + *first.member : "") + " " + number;
}

RangeRead ReadRange(FileSystem& fs, int fd, int64_t start, int64_t length,
                    std::span<uint8_t> buffer, util::Sha256& sha, std::vector<uint8_t>* keep) {
  RangeRead result;
  while (result.read < length) {
    const size_t want =
        static_cast<size_t>(std::min<int64_t>(length - result.read, std::ssize(buffer)));
    size_t n = 0;
    result.error = fs.ReadFully(fd, start + result.read, buffer.first(want), &n);
    if (result.error != 0 || n == 0) break;
    const std::span<const uint8_t> got(buffer.data(), n);
    sha.Update(got);
    if (keep != nullptr) keep->insert(keep->end(), got.begin(), got.end());
    result.read += static_cast<int64_t>(n);
  }
  return result;
}

RangeRead ReadRange(std::span<const uint8_t> bytes, int64_t start, int64_t length, util::Sha256& sha,
                    std::vector<uint8_t>* keep) {
  const int64_t size = std::ssize(bytes);
  const int64_t from = std::clamp<int64_t>(start, 0, size);
  const std::span<const uint8_t> got = bytes.subspan(
      static_cast<size_t>(from), static_cast<size_t>(std::clamp<int64_t>(length, 0, size - from)));
  sha.Update(got);
  if (keep != nullptr) keep->insert(keep->end(), got.begin(), got.end());
  return {.read = std::ssize(got), .error = 0};
}

}  // namespace sonarex::cli
