#include "extract/new_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "files/testing/memory_file_system.h"
#include "testing/temp_dir.h"

namespace sonarex {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;
namespace fs = std::filesystem;

// The copy of a module out of a file that has shrunk since it was checked:
// cut where the file now ends, never padded, by the kernel's copy and by
// the copy that shows the bytes.
TEST(NewFile, ACopyFromAShrunkFileEndsWhereTheFileEnds) {
  TempDir dir;
  Bytes module(5000);
  for (size_t i = 0; i < module.size(); ++i) module[i] = static_cast<uint8_t>(i * 7 + 1);
  Bytes file(3000 + module.size(), 0xAA);
  std::copy(module.begin(), module.end(), file.begin() + 3000);
  for (const bool shown : {false, true}) {
    for (const size_t left : {module.size(), module.size() / 2, size_t{1}, size_t{0}}) {
      SCOPED_TRACE(std::to_string(left) + (shown ? " shown" : ""));
      WriteBytes(dir.File("in"), file);
      const int fd = ::open(dir.File("in").c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::truncate(dir.File("in").c_str(), static_cast<off_t>(3000 + left)), 0);
      NewFile out;
      ASSERT_EQ(out.Begin(dir.path().string()), 0);
      Bytes buffer(777);  // several blocks, the last one short
      int64_t seen = 0;
      const auto count = [&](std::span<const uint8_t> b) { seen += std::ssize(b); };
      const CopyResult r = CopyInto(out, fd, 3000, static_cast<int64_t>(module.size()), buffer,
                                    shown ? count : std::function<void(std::span<const uint8_t>)>());
      ::close(fd);
      EXPECT_EQ(r.copied, static_cast<int64_t>(left));
      EXPECT_EQ(seen, shown ? r.copied : 0);
      EXPECT_EQ(r.read_error, 0);
      EXPECT_EQ(r.write_error, 0);
      std::string path;
      ASSERT_EQ(out.Commit("cut", ".mod", &path), 0);
      EXPECT_TRUE(ReadBytes(path) ==
                  Bytes(module.begin(), module.begin() + static_cast<ptrdiff_t>(left)));
      fs::remove(path);
    }
  }
}

// The file systems a NewFile is tried on: the machine's, in a fresh folder,
// and files in memory.
struct Place {
  std::unique_ptr<TempDir> temp;
  std::unique_ptr<MemoryFileSystem> memory;
  FileSystem* fs;
  std::string dir;

  static Place Real() {
    Place p{std::make_unique<TempDir>(), nullptr, &FileSystem::Real(), ""};
    p.dir = p.temp->path().string();
    return p;
  }
  static Place Memory() {
    Place p{nullptr, std::make_unique<MemoryFileSystem>(), nullptr, "/out"};
    p.memory->AddFolder(p.dir);
    p.fs = p.memory.get();
    return p;
  }
  void Add(const std::string& name, const Bytes& bytes) const {
    if (memory) {
      memory->AddFile(dir + "/" + name, bytes);
    } else {
      WriteBytes(temp->File(name), bytes);
    }
  }
  Bytes Read(const std::string& name) const {
    if (memory) return memory->Contents(dir + "/" + name).value_or(Bytes{});
    return ReadBytes(temp->File(name));
  }
  std::vector<std::string> Names() const {
    if (memory) return memory->Names(dir);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST(NewFile, NamesAreNumberedWhenTakenAndAFileIsReplacedOnlyWhenAsked) {
  for (bool memory : {false, true}) {
    SCOPED_TRACE(memory ? "in memory" : "on disk");
    const Place p = memory ? Place::Memory() : Place::Real();
    p.Add("a.mod", {1});
    p.Add("a-2.mod", {2});
    const Bytes module = {9, 8, 7};

    NewFile first(*p.fs);
    ASSERT_EQ(first.Begin(p.dir), 0);
    ASSERT_EQ(first.Write(module), 0);
    std::string path;
    ASSERT_EQ(first.Commit("a", ".mod", &path), 0);
    EXPECT_EQ(path, p.dir + "/a-3.mod");

    NewFile second(*p.fs);
    ASSERT_EQ(second.Begin(p.dir), 0);
    ASSERT_EQ(second.Write(module), 0);
    // Taken: refused, and the file waits for the next try (on disk without
    // a name).
    EXPECT_EQ(second.CommitAs(p.dir + "/a.mod", false), EEXIST);
    EXPECT_EQ(p.Read("a.mod"), Bytes{1});
    EXPECT_EQ(p.Names().size(), memory ? 4u : 3u);
    EXPECT_EQ(second.CommitAs(p.dir + "/b.mod", false), 0);
    EXPECT_EQ(p.Read("b.mod"), module);

    NewFile third(*p.fs);
    ASSERT_EQ(third.Begin(p.dir), 0);
    ASSERT_EQ(third.Write(module), 0);
    EXPECT_EQ(third.CommitAs(p.dir + "/a.mod", true), 0);
    EXPECT_EQ(p.Read("a.mod"), module);
    EXPECT_EQ(p.Read("a-2.mod"), Bytes{2});

    {
      NewFile dropped(*p.fs);
      ASSERT_EQ(dropped.Begin(p.dir), 0);
      ASSERT_EQ(dropped.Write(module), 0);
    }
    EXPECT_EQ(p.Names(), (std::vector<std::string>{"a-2.mod", "a-3.mod", "a.mod", "b.mod"}));
  }
}

// On the machine's file system the file has no name until it is complete:
// nothing shows in its folder meanwhile, so that nothing can be left there.
TEST(NewFile, OnDiskTheFileHasNoNameUntilItIsCommitted) {
  const Place p = Place::Real();
  const int probe = ::open(p.dir.c_str(), O_TMPFILE | O_WRONLY, 0600);
  if (probe < 0) GTEST_SKIP() << "this file system makes no unnamed files";
  ::close(probe);
  NewFile out(*p.fs);
  ASSERT_EQ(out.Begin(p.dir), 0);
  ASSERT_EQ(out.Write(Bytes(5000, 7)), 0);
  EXPECT_TRUE(p.Names().empty());
  std::string path;
  ASSERT_EQ(out.Commit("song", ".mod", &path), 0);
  EXPECT_EQ(p.Names(), std::vector<std::string>{"song.mod"});
  EXPECT_EQ(p.Read("song.mod"), Bytes(5000, 7));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST(NewFile, AFullDiskLeavesNothingBehind) {
  const Place p = Place::Memory();
  p.memory->SetFileSizeLimit(100);
  NewFile out(*p.fs);
  ASSERT_EQ(out.Begin(p.dir), 0);
  EXPECT_EQ(out.Write(Bytes(300, 1)), EFBIG);
  out.Abandon();
  EXPECT_TRUE(p.Names().empty());
  NewFile nowhere(*p.fs);
  EXPECT_EQ(nowhere.Begin("/missing"), ENOENT);
}

}  // namespace
}  // namespace sonarex
