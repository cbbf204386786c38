#include "files/numbered_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "scan/testing/temp_dir.h"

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
                                         {ELOOP, "Device I/O error"}}) {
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

}  // namespace
}  // namespace sonarex
