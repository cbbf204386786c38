#pragma once

// The bytes of an archive as libarchive reads them, through the callbacks
// below.

#include <archive.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "archives/member.h"
#include "files/file_system.h"

namespace sonarex::archives {

// The archive's bytes, in memory or read with pread so that the caller's
// file position does not matter. The first read is smaller: most files are
// no archive, and the format bidders look at their first 48 KiB only.
struct Source {
  static constexpr size_t kFirstRead = size_t{64} << 10;
  // The reads after the first are of 32 KiB, zlib's window: fed reads of
  // 64 KiB or more (or of 16 KiB), its inflate spends two to three times as
  // long in its copies (a tar.gz of 5000 files: 5-10 % of the run more).
  static constexpr size_t kBuffer = size_t{32} << 10;
  int fd;
  int64_t size;
  const uint8_t* memory = nullptr;  // all `size` bytes, instead of fd
  FileSystem* fs = nullptr;         // fd's; null: the machine's
  int64_t preloaded = 0;            // the whole file is in `buffer` already (a small one)
  int64_t position = 0;
  size_t next_read = kFirstRead;
  std::unique_ptr<uint8_t[]> buffer = nullptr;
  size_t capacity = 0;
  // While set, gets the file's bytes as they are read from the first one
  // on, in order and without gaps: [0, seen_to) so far. Reads elsewhere
  // (before it, or past it after a seek) are not shown.
  const SeenBytes* seen = nullptr;
  int64_t seen_to = 0;

  FileSystem& file_system() const { return fs != nullptr ? *fs : FileSystem::Real(); }
  // Reads `n` bytes at `at` of the file (fewer at its end) into `out`: the
  // bytes read, or -1 with errno set.
  ssize_t ReadAt(uint8_t* out, size_t n, int64_t at) const {
    size_t got = 0;
    if (const int err = file_system().ReadFully(fd, at, {out, n}, &got); err != 0) {
      errno = err;
      return -1;
    }
    return static_cast<ssize_t>(got);
  }

  // Shows what the bytes read at `at` hold past seen_to, when they reach it.
  void Show(int64_t at, const uint8_t* bytes, int64_t n) {
    if (seen == nullptr || at > seen_to || at + n <= seen_to) return;
    const int64_t skip = seen_to - at;
    (*seen)(seen_to, {bytes + skip, static_cast<size_t>(n - skip)});
    seen_to = at + n;
  }

  // A buffer of at least `bytes`, no larger than the file needs: a small
  // file costs no large allocation.
  uint8_t* Buffer(size_t bytes) {
    if (capacity < bytes) {
      capacity = static_cast<size_t>(std::min<int64_t>(kBuffer, std::max<int64_t>(size, 1)));
      capacity = std::max(capacity, bytes);
      buffer.reset(new uint8_t[capacity]);
    }
    return buffer.get();
  }
};

// libarchive's read, skip and seek callbacks over a Source.
la_ssize_t ReadSource(archive* a, void* data, const void** out);
la_int64_t SkipSource(archive*, void* data, la_int64_t request);
la_int64_t SeekSource(archive*, void* data, la_int64_t offset, int whence);

}  // namespace sonarex::archives
