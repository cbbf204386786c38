#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cli/duplicates.h"
#include "extract/new_file.h"
#include "files/file_system.h"
#include "files/page_buffer.h"
#include "util/sha256.h"

namespace sonarex::cli {

// The buffer that reads and copies of files go through: made on first use
// (a run that finds nothing needs none), page-aligned as the kernel copies
// into such a buffer fastest; not zeroed.
class CopyBuffer {
 public:
  static constexpr size_t kSize = size_t{1} << 20;
  std::span<uint8_t> get() {
    if (buffer_.size() == 0) buffer_.Resize(kSize);
    return {buffer_.data(), buffer_.size()};
  }

 private:
  PageBuffer buffer_;
};

// The bytes of one scanned thing: an open file (a file on the command line
// or in a folder, or an archive member unpacked into a file of its own) or
// a member's bytes in memory. Reads never move a file position, and may run
// on several threads at once. Errors are errno values.
class ByteSource {
 public:
  // The file `fd` of `fs`, of `size` bytes.
  ByteSource(FileSystem& fs, int fd, int64_t size) : fs_(&fs), fd_(fd), size_(size) {}
  explicit ByteSource(std::span<const uint8_t> bytes) : memory_(bytes), size_(std::ssize(bytes)) {}
  // A member whose bytes were dropped after the look ahead had settled its
  // finds keeps its size.
  ByteSource(std::span<const uint8_t> bytes, int64_t size) : memory_(bytes), size_(size) {}

  int fd() const { return fd_; }  // -1 for bytes in memory
  std::span<const uint8_t> memory() const { return memory_; }
  // As it was when opened, or as Grow found it since.
  int64_t size() const { return size_; }
  // A find reaches `end`, past the size: the file grew since it was opened.
  void Grow(int64_t end) { size_ = std::max(CurrentSize(), end); }

  // Reads `out.size()` bytes at `offset`, zero bytes past the end.
  int ReadAt(int64_t offset, std::span<uint8_t> out) const;
  // `length` bytes at `start` into `sha`, and into `keep` when given, through
  // `buffer` (a file's); fewer where the bytes end.
  RangeRead Read(int64_t start, int64_t length, util::Sha256& sha, std::vector<uint8_t>* keep,
                 CopyBuffer& buffer) const;
  // Copies `length` bytes at `start` into `out` (see CopyInto), showing each
  // piece to `seen`.
  CopyResult CopyTo(NewFile& out, int64_t start, int64_t length, CopyBuffer& buffer,
                    const std::function<void(std::span<const uint8_t>)>& seen) const;

 private:
  int64_t CurrentSize() const;

  FileSystem* fs_ = nullptr;  // for a file
  int fd_ = -1;
  std::span<const uint8_t> memory_;
  int64_t size_ = 0;
};

// One thing a run scans: a file on the command line or in a folder, or a
// member of an archive in it, with the names it is reported under.
struct Thing {
  std::string name;                   // FILE, or FILE:MEMBER (FILE:OUTER:INNER in nested archives)
  std::string top;                    // FILE: the file on the command line or in a folder
  std::optional<std::string> member = std::nullopt;  // MEMBER, none outside archives
  std::string base;                   // the name untitled modules are named after
  int depth = 0;                      // 0 for FILE, 1 for its members, ...
  ByteSource bytes;
};

// The last part of a path, without the slashes that end it.
std::string BaseName(const std::string& path);

// A file opened to be scanned: `fd` and its `size`, or -1 and why it cannot
// be scanned, as a message says it.
struct OpenedFile {
  int fd = -1;
  int64_t size = 0;
  std::string refusal;
};

// Opens the file `name` of `fs` to scan it, or takes `given`, the
// descriptor the folder walk opened (-1: none). The open never blocks (a FIFO without a
// writer would), and only what can be read at any position and ends is
// taken on: a regular file or a disk, not a pipe, socket, terminal or
// endless character device. A refused `given` stays open.
OpenedFile OpenScanned(FileSystem& fs, const std::string& name, int given);

}  // namespace sonarex::cli
