// The replace step with each of its system calls failing in turn: whatever fails, the
// module's name holds the original or the whole cleaned module, the folder holds
// nothing the run made, and the output says what happened.
#include "replace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>

#include "cleanup.h"
#include "fake_file_systems.h"
#include "loader.h"
#include "mod_builder.h"

namespace patsweep {
namespace {

namespace fs = std::filesystem;
using testing::Call;
using testing::FaultyFileSystem;
using testing::ModBuilder;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;
using Bytes = std::vector<std::uint8_t>;
using Folder = std::map<std::string, Bytes>;

const Bytes kOriginal = ModBuilder().Order(1, 1).Sample(1, 100).Bytes();
const Bytes kCleaned = ModBuilder().Bytes();

Folder Contents(const std::string& dir) {
  Folder folder;
  for (const auto& e : fs::directory_iterator(dir)) {
    folder[e.path().filename()] = ReadFile(e.path());
  }
  return folder;
}

// Output and error text written through FILE streams in memory.
class Captured {
 public:
  Captured() : stream_(open_memstream(&data_, &size_)) {}
  ~Captured() {
    if (stream_) std::fclose(stream_);
    std::free(data_);
  }
  std::FILE* stream() { return stream_; }
  std::string Text() {
    std::fflush(stream_);
    return std::string(data_, size_);
  }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* stream_;
};

struct ReplaceRun {
  bool goesOn = false;  // Replace's result
  std::string out, err;
};

// Loads SONG.MOD from `dir`, cleans it and replaces it through `files`.
ReplaceRun Replace(const TempDir& dir, FileSystem& files, bool keep, std::size_t pending) {
  auto mod = LoadMod(dir / "SONG.MOD");
  EXPECT_TRUE(mod);
  if (!mod) return {};
  EXPECT_NE(CleanUpMod(*mod), 0);
  Captured out, err;
  ReplaceRun run;
  {
    ReplaceQueue queue(files, keep, pending, out.stream(), err.stream());
    run.goesOn = queue.Replace(*mod, dir / "SONG.MOD", "R ");
    queue.Finish();
    if (!run.goesOn) std::fputs(queue.FatalReason().c_str(), err.stream());
  }
  run.out = out.Text();
  run.err = err.Text();
  return run;
}

enum class Result { kSaved, kNotSaved, kFatal };

struct Fault {
  Call call;
  int nth;
  int err;
};

TEST(ReplaceQueue, EveryFailedStepLeavesAWholeModule) {
  // Without faults the replace makes these calls, in this order: Stat (the file is
  // still the loaded one), Link (backup), Open, Fchown, Fchmod, Write... (hidden file),
  // Fsync, Close, Stat, Rename, Open, Fsync, Close (folder), Unlink (backup). Where
  // links fail, the backup is a copy: Open, Open, Fchown, Read..., Write..., Fchmod,
  // Fsync, Close, Close.
  const struct {
    const char* what;
    std::vector<Fault> faults;
    Result result;
    const char* reason;     // part of the text on standard error
    bool bothKept = false;  // the cleaned module and the backup both stay
  } cases[] = {
      {"no fault", {}, Result::kSaved, ""},
      {"backup link", {{Call::kLink, 1, EIO}}, Result::kFatal, "cannot create the backup"},
      {"backup name taken", {{Call::kLink, 1, EEXIST}}, Result::kFatal, "SONG.OLD: File exists"},
      {"no links: copied", {{Call::kLink, 1, EPERM}}, Result::kSaved, ""},
      {"no links, copy source",
       {{Call::kLink, 1, EPERM}, {Call::kOpen, 1, EMFILE}},
       Result::kFatal,
       "cannot create the backup"},
      {"no links, copy target",
       {{Call::kLink, 1, EPERM}, {Call::kOpen, 2, EACCES}},
       Result::kFatal,
       "cannot create the backup"},
      {"no links, copy read",
       {{Call::kLink, 1, EMLINK}, {Call::kRead, 1, EIO}},
       Result::kFatal,
       "cannot create the backup"},
      {"no links, copy write",
       {{Call::kLink, 1, EPERM}, {Call::kWrite, 1, ENOSPC}},
       Result::kFatal,
       "No space left on device"},
      {"no links, copy flush",
       {{Call::kLink, 1, EPERM}, {Call::kFsync, 1, EIO}},
       Result::kFatal,
       "Input/output error"},
      {"no links, copy close",
       {{Call::kLink, 1, EPERM}, {Call::kClose, 1, EIO}},
       Result::kFatal,
       "Input/output error"},
      // The copy made as the backup goes again when the save fails, and puts the
      // original back when the folder cannot be flushed.
      {"no links, then a write",
       {{Call::kLink, 1, EPERM}, {Call::kWrite, 2, ENOSPC}},
       Result::kNotSaved,
       "cannot write"},
      {"no links, then the folder flush",
       {{Call::kLink, 1, EPERM}, {Call::kFsync, 3, EIO}},
       Result::kNotSaved,
       "the original is put back"},
      {"gone since loaded", {{Call::kStat, 1, ENOENT}}, Result::kNotSaved, "cannot check"},
      {"hidden file", {{Call::kOpen, 1, ENOSPC}}, Result::kNotSaved, "cannot create"},
      {"owner (ignored)", {{Call::kFchown, 1, EPERM}}, Result::kSaved, ""},
      {"permissions", {{Call::kFchmod, 1, EPERM}}, Result::kNotSaved, "permissions"},
      {"first write", {{Call::kWrite, 1, ENOSPC}}, Result::kNotSaved, "No space left"},
      {"pattern write", {{Call::kWrite, 2, EFBIG}}, Result::kNotSaved, "cannot write"},
      {"flush", {{Call::kFsync, 1, EIO}}, Result::kNotSaved, "cannot flush"},
      {"close", {{Call::kClose, 1, EDQUOT}}, Result::kNotSaved, "cannot close"},
      {"gone before the rename", {{Call::kStat, 2, ENOENT}}, Result::kNotSaved, "cannot check"},
      {"rename", {{Call::kRename, 1, EIO}}, Result::kNotSaved, "cannot rename"},
      {"folder cannot be opened (nothing to flush)",
       {{Call::kOpen, 2, EACCES}},
       Result::kSaved,
       ""},
      {"folder open", {{Call::kOpen, 2, EIO}}, Result::kNotSaved, "the original is put back"},
      {"folder flush", {{Call::kFsync, 2, EIO}}, Result::kNotSaved, "the original is put back"},
      {"folder flush, put back",
       {{Call::kFsync, 2, EIO}, {Call::kRename, 2, EIO}},
       Result::kNotSaved,
       "cannot put back",
       true},
      {"backup delete (ignored)", {{Call::kUnlink, 1, EIO}}, Result::kSaved, ""},
  };
  for (const auto& c : cases) {
    for (bool keep : {false, true}) {
      for (std::size_t pending : {0, 4}) {
        SCOPED_TRACE(::testing::Message()
                     << c.what << (keep ? ", keep" : "") << ", pending " << pending);
        TempDir dir;
        WriteFile(dir / "SONG.MOD", kOriginal);
        ASSERT_EQ(chmod((dir / "SONG.MOD").c_str(), 0640), 0);
        FaultyFileSystem files;
        for (const Fault& f : c.faults) files.FailAt(f.call, f.nth, f.err);
        const ReplaceRun run = Replace(dir, files, keep, pending);
        const bool deleteFailed = !c.faults.empty() && c.faults[0].call == Call::kUnlink;
        Folder expected;
        switch (c.result) {
          case Result::kSaved:
            EXPECT_TRUE(run.goesOn);
            EXPECT_EQ(run.out, "R " + dir.path() + "/SONG.MOD cleaned up and saved.\n");
            EXPECT_EQ(run.err, "");
            expected["SONG.MOD"] = kCleaned;
            if (keep || deleteFailed) expected["SONG.OLD"] = kOriginal;
            break;
          case Result::kNotSaved:
            EXPECT_TRUE(run.goesOn);
            EXPECT_EQ(run.out, "R Could not save the optimized module.\n");
            expected["SONG.MOD"] = c.bothKept ? kCleaned : kOriginal;
            if (c.bothKept) expected["SONG.OLD"] = kOriginal;
            break;
          case Result::kFatal:
            EXPECT_FALSE(run.goesOn);
            EXPECT_EQ(run.out, "R ");
            expected["SONG.MOD"] = kOriginal;
            break;
        }
        if (c.result != Result::kSaved) {
          EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
          EXPECT_NE(run.err.find(std::strerror(c.faults.back().err)), std::string::npos) << run.err;
          EXPECT_NE(run.err.find(dir.path() + "/"), std::string::npos) << "names no file";
        }
        EXPECT_EQ(Contents(dir.path()), expected);
        struct stat st;
        ASSERT_EQ(stat((dir / "SONG.MOD").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
      }
    }
  }
}

// Another program rewrites the module between load and replace: its file is kept.
TEST(ReplaceQueue, AModuleChangedSinceItWasLoadedIsLeftAlone) {
  const Bytes rewritten = ModBuilder().Title("rewritten").Sample(3, 9).Bytes();
  // Before the replace starts, and while its hidden file waits for the disk.
  for (int stat : {1, 2}) {
    for (bool sameSize : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "stat " << stat << (sameSize ? ", in place" : ""));
      TempDir dir;
      WriteFile(dir / "SONG.MOD", kOriginal);
      FaultyFileSystem files;
      const Bytes now = sameSize ? Bytes(kOriginal.rbegin(), kOriginal.rend()) : rewritten;
      files.before = [&](Call call, const std::string&, int nth) {
        if (call != Call::kStat || nth != stat) return;
        if (sameSize) {
          // Rewritten in place: same inode and size, a new modification time.
          WriteFile(dir / "SONG.MOD", now);
          const timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
          ASSERT_EQ(utimensat(AT_FDCWD, (dir / "SONG.MOD").c_str(), times, 0), 0);
        } else {
          // Saved as a new file renamed over the name.
          WriteFile(dir / "new", now);
          fs::rename(dir / "new", dir / "SONG.MOD");
        }
      };
      const ReplaceRun run = Replace(dir, files, false, 4);
      EXPECT_TRUE(run.goesOn);
      EXPECT_EQ(run.out, "R Could not save the optimized module.\n");
      EXPECT_EQ(run.err, "patsweep: " + dir.path() +
                             "/SONG.MOD changed after it was loaded; it is left as it is.\n");
      EXPECT_EQ(Contents(dir.path()), (Folder{{"SONG.MOD", now}}));
    }
  }
}

}  // namespace
}  // namespace patsweep
