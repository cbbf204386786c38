#include "files/file_system.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <span>
#include <vector>

#include "files/testing/memory_file_system.h"

namespace sonarex {
namespace {

std::vector<uint8_t> Counting(size_t n) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
  return bytes;
}

// More than one piece of a MiB, so that the write goes on from where each
// piece ended; a limit cuts it inside the second.
TEST(FileSystem, WriteFullyWritesEveryPieceAndCountsWhatAFailureLeaves) {
  const std::vector<uint8_t> data = Counting((size_t{5} << 19) + 3);  // 2.5 MiB and 3 bytes
  for (const int64_t limit : {INT64_MAX, int64_t{3} << 19}) {
    MemoryFileSystem fs;
    fs.AddFolder("/d");
    fs.AddFile("/d/f", {9, 9});
    if (limit != INT64_MAX) fs.SetFileSizeLimit(limit);
    const int fd = fs.Open("/d/f", O_RDWR);
    ASSERT_GE(fd, 0);
    size_t written = 0;
    const int err = fs.WriteFully(fd, 2, data, &written);
    const size_t expected = limit == INT64_MAX ? data.size() : static_cast<size_t>(limit - 2);
    EXPECT_EQ(err, limit == INT64_MAX ? 0 : EFBIG);
    EXPECT_EQ(written, expected);
    std::vector<uint8_t> want{9, 9};
    want.insert(want.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(expected));
    EXPECT_EQ(fs.Contents("/d/f"), want);
    fs.Close(fd);
  }
}

// Past the end of a file ReadFully gives zero bytes; ReadUpTo leaves the
// rest of the buffer as it was, and both count what they read.
TEST(FileSystem, ReadFullyClearsPastTheEndAndReadUpToLeavesTheBuffer) {
  MemoryFileSystem fs;
  fs.AddFolder("/d");
  fs.AddFile("/d/f", {1, 2, 3});
  const int fd = fs.Open("/d/f", O_RDONLY);
  ASSERT_GE(fd, 0);
  std::vector<uint8_t> out(5, 0xEE);
  size_t got = 0;
  EXPECT_EQ(fs.ReadUpTo(fd, 1, out, &got), 0);
  EXPECT_EQ(got, 2u);
  EXPECT_EQ(out, (std::vector<uint8_t>{2, 3, 0xEE, 0xEE, 0xEE}));
  EXPECT_EQ(fs.ReadFully(fd, 1, out, &got), 0);
  EXPECT_EQ(got, 2u);
  EXPECT_EQ(out, (std::vector<uint8_t>{2, 3, 0, 0, 0}));
  // A read of nothing into no buffer (a table of no entries).
  EXPECT_EQ(fs.ReadFully(fd, 1, std::span<uint8_t>(), &got), 0);
  EXPECT_EQ(got, 0u);
  fs.Close(fd);
}

}  // namespace
}  // namespace sonarex
