#include "files/numbered_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "files/testing/memory_file_system.h"
#include "testing/temp_dir.h"

namespace sonarex {
namespace {

using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

std::vector<uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(NumberedFilesTest, ReadsAtOneBasedPositionsWithZerosPastTheEnd) {
  TempDir dir;
  WriteBytes(dir.File("f"), Bytes("abcdef"));
  NumberedFiles files;
  ASSERT_EQ(files.OpenRandomRead(1, dir.File("f")), FileError::kNone);
  int64_t length = 0;
  ASSERT_EQ(files.Length(1, &length), FileError::kNone);
  EXPECT_EQ(length, 6);

  std::vector<uint8_t> buf(4);
  ASSERT_EQ(files.Read(1, buf), FileError::kNone);
  EXPECT_EQ(buf, Bytes("abcd"));
  EXPECT_EQ(files.BytesRead(1), 4);
  ASSERT_EQ(files.Read(1, buf), FileError::kNone);
  EXPECT_EQ(buf, (std::vector<uint8_t>{'e', 'f', 0, 0}));
  ASSERT_EQ(files.ReadAt(1, 2, buf), FileError::kNone);
  EXPECT_EQ(buf, Bytes("bcde"));
  ASSERT_EQ(files.ReadAt(1, 100, buf), FileError::kNone);
  EXPECT_EQ(buf, std::vector<uint8_t>(4, 0));

  // A position below 1 fails and leaves the position where it was.
  EXPECT_EQ(files.ReadAt(1, 0, buf), FileError::kBadRecordNumber);
  EXPECT_EQ(files.Seek(1, -5), FileError::kBadRecordNumber);
  EXPECT_EQ(files.BytesRead(1), 103);
  EXPECT_EQ(FileErrorText(FileError::kBadRecordNumber), "Bad record number");

  files.CloseAll();
  EXPECT_FALSE(files.IsOpen(1));
  EXPECT_EQ(files.Read(1, buf), FileError::kBadFileName);
}

// Reading through the read-ahead threads gives what plain reads give, in
// order, after a skip forward, and past the end of the file.
TEST(NumberedFilesTest, SequentialReadsMatchPlainReads) {
  TempDir dir;
  // The last size goes round the ring of pieces more than once.
  for (size_t size : {size_t{0}, size_t{1}, size_t{31999}, size_t{128000}, size_t{300001},
                      size_t{1000000}, ReadAhead::kPiece * (2 * ReadAhead::kSlots + 1) + 7}) {
    SCOPED_TRACE(size);
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
    WriteBytes(dir.File("f"), bytes);
    NumberedFiles seq;
    NumberedFiles plain;
    ASSERT_EQ(seq.OpenRandomRead(1, dir.File("f")), FileError::kNone);
    ASSERT_EQ(plain.OpenRandomRead(1, dir.File("f")), FileError::kNone);
    std::vector<uint8_t> scratch(32000);
    std::vector<uint8_t> want(32000);
    for (int block = 0; block * 32000 < static_cast<int>(size) + 64000; ++block) {
      if (block == 5) {
        // A block given up: the next one starts where it would have.
        ASSERT_EQ(seq.Seek(1, seq.BytesRead(1) + 32000 + 1), FileError::kNone);
        ASSERT_EQ(plain.Seek(1, plain.BytesRead(1) + 32000 + 1), FileError::kNone);
      }
      const size_t n = block % 3 == 2 ? 1000 : 32000;
      std::span<const uint8_t> view;
      ASSERT_EQ(seq.ReadSequential(1, n, scratch, &view), FileError::kNone);
      ASSERT_EQ(plain.Read(1, std::span<uint8_t>(want.data(), n)), FileError::kNone);
      ASSERT_TRUE(
          std::equal(view.begin(), view.end(), want.begin(), want.begin() + static_cast<long>(n)))
          << "block " << block;
      ASSERT_EQ(seq.BytesRead(1), plain.BytesRead(1));
    }
    // A jump back is served by a plain read.
    ASSERT_EQ(seq.Seek(1, 1), FileError::kNone);
    std::span<const uint8_t> view;
    ASSERT_EQ(seq.ReadSequential(1, 10, scratch, &view), FileError::kNone);
    std::vector<uint8_t> head(bytes.begin(),
                              bytes.begin() + static_cast<long>(std::min<size_t>(10, size)));
    head.resize(10, 0);
    EXPECT_TRUE(std::equal(view.begin(), view.end(), head.begin()));
  }
}

TEST(NumberedFilesTest, OpeningFailuresCarryTheStandardTexts) {
  TempDir dir;
  WriteBytes(dir.File("plain"), Bytes("x"));
  struct Case {
    std::string name;
    std::string text;
  };
  const std::vector<Case> cases = {
      {dir.File("missing"), "File not found"},
      {dir.File("nodir/missing"), "Path not found"},
      {dir.File("plain/missing"), "Path not found"},
      {"", "Bad file name"},
      {std::string("a\0b", 3), "Bad file name"},
      {dir.File("dir/"), "Bad file name"},
      {dir.File(std::string(5000, 'x')), "Bad file name"},
      {dir.path().string(), "Path/File access error"},
  };
  NumberedFiles files;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 80));
    EXPECT_EQ(FileErrorText(files.OpenInput(1, c.name)), c.text);
    EXPECT_FALSE(files.IsOpen(1));
  }
  // Opening for input never creates a file.
  EXPECT_FALSE(std::filesystem::exists(dir.File("missing")));
}

TEST(NumberedFilesTest, ErrnoMapping) {
  struct Case {
    int err;
    std::string text;
  };
  for (const Case& c : std::vector<Case>{{EACCES, "Path/File access error"},
                                         {EROFS, "Path/File access error"},
                                         {EEXIST, "Path/File access error"},
                                         {ENOSPC, "Disk full"},
                                         {EDQUOT, "Disk full"},
                                         {EFBIG, "Disk full"},
                                         {EMFILE, "Too many files"},
                                         {ENOMEM, "Out of memory"},
                                         {EIO, "Device I/O error"},
                                         {ELOOP, "Too many levels of symbolic links"},
                                         {ENXIO, "Device I/O error"}}) {
    EXPECT_EQ(FileErrorText(FileErrorFromErrno(c.err, "x")), c.text) << c.err;
  }
}

TEST(NumberedFilesTest, OutputEmptiesAFileButNeverOneThatIsOpen) {
  TempDir dir;
  const std::string scanned = dir.File("scanned");
  WriteBytes(scanned, Bytes("precious"));
  WriteBytes(dir.File("old"), Bytes("old contents"));
  ASSERT_EQ(::symlink(scanned.c_str(), dir.File("sym").c_str()), 0);
  ASSERT_EQ(::link(scanned.c_str(), dir.File("hard").c_str()), 0);

  NumberedFiles files;
  ASSERT_EQ(files.OpenRandomRead(1, scanned), FileError::kNone);
  for (const char* name : {"scanned", "sym", "hard"}) {
    EXPECT_EQ(files.OpenOutput(2, dir.File(name)), FileError::kAlreadyOpen) << name;
  }
  EXPECT_EQ(ReadBytes(scanned), Bytes("precious"));

  ASSERT_EQ(files.OpenOutput(2, dir.File("old")), FileError::kNone);
  ASSERT_EQ(files.Write(2, Bytes("new")), FileError::kNone);
  ASSERT_EQ(files.Close(2), FileError::kNone);
  EXPECT_EQ(ReadBytes(dir.File("old")), Bytes("new"));

  // Once the scanned file is closed, its name may be written again.
  files.Close(1);
  EXPECT_EQ(files.OpenOutput(2, dir.File("sym")), FileError::kNone);
}

TEST(NumberedFilesTest, ScannedFileIsOpenedReadOnly) {
  TempDir dir;
  WriteBytes(dir.File("f"), Bytes("data"));
  NumberedFiles files;
  ASSERT_EQ(files.OpenRandomRead(1, dir.File("f")), FileError::kNone);
  EXPECT_NE(files.Write(1, Bytes("x")), FileError::kNone);
  EXPECT_EQ(ReadBytes(dir.File("f")), Bytes("data"));
}

TEST(NumberedFilesTest, AWriteThatCannotCompleteIsDiskFull) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full on this system";
  NumberedFiles files;
  ASSERT_EQ(files.OpenOutput(2, "/dev/full"), FileError::kNone);
  EXPECT_EQ(FileErrorText(files.Write(2, Bytes("abc"))), "Disk full");
  EXPECT_EQ(files.BytesRead(2), 0);
}

// The same steps on the machine's files and on files in memory give the
// same results: the fuzzers, which run in memory, find what a real run does.
TEST(NumberedFilesTest, FilesInMemoryAnswerAsTheMachinesFilesDo) {
  TempDir real_dir;
  const std::string dir = real_dir.path().string();
  WriteBytes(dir + "/scanned", Bytes("module bytes"));
  std::filesystem::create_symlink(dir + "/scanned", dir + "/link");
  std::filesystem::create_hard_link(dir + "/scanned", dir + "/hard");
  std::filesystem::create_symlink(dir + "/gone", dir + "/dangling");
  std::filesystem::create_directory(dir + "/folder");
  MemoryFileSystem memory;
  memory.AddFolder(dir);
  memory.AddFile(dir + "/scanned", Bytes("module bytes"));
  memory.AddSymlink(dir + "/link", dir + "/scanned");
  memory.AddHardLink(dir + "/hard", dir + "/scanned");
  memory.AddSymlink(dir + "/dangling", dir + "/gone");
  memory.AddFolder(dir + "/folder");

  // Each step's results, in order, on one file system.
  auto steps = [&](FileSystem& fs) {
    std::vector<FileError> r;
    NumberedFiles files(fs);
    r.push_back(files.OpenRandomRead(1, dir + "/scanned"));
    for (const char* name : {"/link", "/hard", "/scanned", "/folder", "/nodir/x", "/scanned/x",
                             "/dangling", "/new", "/new"}) {
      r.push_back(files.OpenOutput(2, dir + name));
      if (files.IsOpen(2)) {
        r.push_back(files.Write(2, Bytes("out")));
        r.push_back(files.Close(2));
      }
    }
    r.push_back(files.OpenInput(3, dir + "/folder"));
    r.push_back(files.OpenInput(3, dir + "/missing"));
    r.push_back(files.OpenInput(3, dir + "/gone"));  // made through the dangling link
    std::vector<uint8_t> buf(20);
    r.push_back(files.ReadAt(1, 3, buf));
    r.push_back(files.Write(1, Bytes("x")));  // opened read-only
    return std::make_pair(r, buf);
  };
  const auto on_disk = steps(FileSystem::Real());
  const auto in_memory = steps(memory);
  auto texts = [](const std::vector<FileError>& r) {
    std::vector<std::string_view> t;
    for (FileError e : r) t.push_back(FileErrorText(e));
    return t;
  };
  EXPECT_EQ(texts(in_memory.first), texts(on_disk.first));
  EXPECT_EQ(in_memory.second, on_disk.second);
  for (const char* name : {"/scanned", "/new", "/gone"}) {
    EXPECT_EQ(memory.Contents(dir + name), ReadBytes(dir + name)) << name;
  }
}

TEST(NumberedFilesTest, FilesInMemoryKeepToTheirSizeLimit) {
  MemoryFileSystem memory;
  memory.AddFolder("/m");
  memory.SetFileSizeLimit(5);
  NumberedFiles files(memory);
  ASSERT_EQ(files.OpenOutput(1, "/m/out"), FileError::kNone);
  EXPECT_EQ(files.Write(1, Bytes("abcdefgh")), FileError::kDiskFull);
  EXPECT_EQ(memory.Contents("/m/out"), Bytes("abcde"));  // what fitted stays
}

TEST(NumberedFilesTest, CopyGivesWhatReadAndWriteGive) {
  TempDir dir;
  std::vector<uint8_t> bytes(3'000'000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
  WriteBytes(dir.File("in"), bytes);
  NumberedFiles files;
  ASSERT_EQ(files.OpenRandomRead(1, dir.File("in")), FileError::kNone);
  ASSERT_EQ(files.OpenOutput(2, dir.File("out")), FileError::kNone);
  ASSERT_EQ(files.Write(2, Bytes("head")), FileError::kNone);
  // From inside the file to 100 bytes past its end, in two steps.
  ASSERT_EQ(files.Seek(1, 1001), FileError::kNone);
  ASSERT_EQ(files.Copy(2, 1, 2'000'000), FileError::kNone);
  ASSERT_EQ(files.Copy(2, 1, 999'100), FileError::kNone);
  EXPECT_EQ(files.BytesRead(1), 3'000'100);
  EXPECT_EQ(files.BytesRead(2), 4 + 2'999'100);
  ASSERT_EQ(files.Close(2), FileError::kNone);
  std::vector<uint8_t> want = Bytes("head");
  want.insert(want.end(), bytes.begin() + 1000, bytes.end());
  want.resize(want.size() + 100, 0);
  EXPECT_EQ(ReadBytes(dir.File("out")), want);

  // A full disk: Write's error, and both positions stay.
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full on this system";
  ASSERT_EQ(files.OpenOutput(2, "/dev/full"), FileError::kNone);
  ASSERT_EQ(files.Seek(1, 11), FileError::kNone);
  EXPECT_EQ(FileErrorText(files.Copy(2, 1, 100'000)), "Disk full");
  EXPECT_EQ(files.BytesRead(1), 10);
  EXPECT_EQ(files.BytesRead(2), 0);
}

}  // namespace
}  // namespace sonarex
