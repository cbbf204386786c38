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
#include <mutex>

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

// Pattern 1 and sample 1 go; sample 2 is copied from the original.
const Bytes kOriginal =
    ModBuilder().Order(1, 1).Sample(1, 100).Sample(2, 50).Note(0, 0, 0, 2).Bytes();
const Bytes kCleaned = ModBuilder().Sample(2, 50).Note(0, 0, 0, 2).Bytes();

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

// Loads SONG.MOD from `dir` as the program does (its sample data left in the file),
// cleans it and replaces it through `files`.
ReplaceRun Replace(const TempDir& dir, FileSystem& files, bool keep, const Batching& batching) {
  auto mod = LoadMod(dir / "SONG.MOD", SystemFileSystem(), SampleData::kLeftInFile);
  EXPECT_TRUE(mod);
  if (!mod) return {};
  EXPECT_NE(CleanUpMod(*mod), 0);
  Captured out, err;
  ReplaceRun run;
  {
    ReplaceQueue queue(files, keep, batching, out.stream(), err.stream());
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

// The reason of a failed save names the module, not its hidden file.
constexpr const char* kCannotSave = "/SONG.MOD: cannot save the cleaned module: ";

TEST(ReplaceQueue, EveryFailedStepLeavesAWholeModule) {
  const mode_t mask = umask(022);
  // Without faults the replace makes these calls, in this order: Stat (the file is
  // still the loaded one), Link (backup), Open, Fstat, Fchmod, Write, CopyRange (hidden
  // file: header and patterns, sample data), StartWriteback; then, as its batch
  // goes to the disk, Fsync, Close, Stat, Rename, Open, Fsync, Close (folder), Unlink
  // (backup). Where links fail, the backup is a copy: Open, Open, Fchown, Read...,
  // Write..., Fchmod, Fsync, Close, Close.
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
       "SONG.MOD: cannot save the cleaned module"},
      {"no links, then the folder flush",
       {{Call::kLink, 1, EPERM}, {Call::kFsync, 3, EIO}},
       Result::kNotSaved,
       "the original is put back"},
      {"gone since loaded", {{Call::kStat, 1, ENOENT}}, Result::kNotSaved, "cannot check"},
      {"hidden file", {{Call::kOpen, 1, ENOSPC}}, Result::kNotSaved, kCannotSave},
      {"owner (ignored)", {{Call::kFchown, 1, EPERM}}, Result::kSaved, ""},
      {"hidden file unknown: owner and mode set", {{Call::kFstat, 1, EIO}}, Result::kSaved, ""},
      {"permissions", {{Call::kFchmod, 1, EPERM}}, Result::kNotSaved, kCannotSave},
      {"write", {{Call::kWrite, 1, ENOSPC}}, Result::kNotSaved, kCannotSave},
      {"sample copy", {{Call::kCopyRange, 1, ENOSPC}}, Result::kNotSaved, kCannotSave},
      {"writeback hint (ignored)", {{Call::kStartWriteback, 1, EIO}}, Result::kSaved, ""},
      {"flush", {{Call::kFsync, 1, EIO}}, Result::kNotSaved, kCannotSave},
      {"close", {{Call::kClose, 1, EDQUOT}}, Result::kNotSaved, kCannotSave},
      {"gone before the rename", {{Call::kStat, 2, ENOENT}}, Result::kNotSaved, "cannot check"},
      {"rename", {{Call::kRename, 1, EIO}}, Result::kNotSaved, kCannotSave},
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
      for (bool batched : {false, true}) {
        SCOPED_TRACE(::testing::Message()
                     << c.what << (keep ? ", keep" : "") << (batched ? ", batched" : ""));
        TempDir dir;
        WriteFile(dir / "SONG.MOD", kOriginal);
        // Group write is masked at creation, so the hidden file's mode must be set.
        ASSERT_EQ(chmod((dir / "SONG.MOD").c_str(), 0664), 0);
        FaultyFileSystem files;
        for (const Fault& f : c.faults) files.FailAt(f.call, f.nth, f.err);
        const ReplaceRun run = Replace(dir, files, keep, batched ? Batching{} : kOneByOne);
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
        EXPECT_EQ(st.st_mode & 07777, 0664u);
      }
    }
  }
  umask(mask);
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
      const ReplaceRun run = Replace(dir, files, false, Batching{});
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

namespace patsweep {
namespace {

// The modules of one batch, in two folders, each cleaned as the program does.
struct BatchRun {
  std::string out, err;
};

BatchRun ReplaceBatch(const TempDir& dir, const std::vector<std::string>& names,
                      FaultyFileSystem& files, bool keep, bool background) {
  Captured out, err;
  {
    Batching batching;
    batching.minModules = batching.maxModules = names.size();
    batching.background = background;
    ReplaceQueue queue(files, keep, batching, out.stream(), err.stream());
    for (const std::string& name : names) {
      auto mod = LoadMod(dir / name, files, SampleData::kLeftInFile);
      EXPECT_TRUE(mod && CleanUpMod(*mod) != 0) << name;
      if (!mod) continue;
      EXPECT_TRUE(queue.Replace(*mod, dir / name, name + " "));
    }
    queue.Finish();
  }
  return {out.Text(), err.Text()};
}

// One step fails for module x/B.MOD, the second of a batch of four in two folders:
// only that module is left as it was, and its reason names it; for a folder that
// cannot be flushed, the modules of that folder get their originals back.
TEST(ReplaceQueue, AFailureInOneFileOfABatchRestoresOnlyThatModule) {
  const std::vector<std::string> names = {"x/A.MOD", "x/B.MOD", "y/C.MOD", "y/D.MOD"};
  const struct {
    const char* what;
    Call call;
    int err;
    const char* reason;  // for x/B.MOD
    bool wholeFolder = false;
    bool failsB = true;
  } cases[] = {
      {"hidden file", Call::kOpen, ENOSPC, "B.MOD: cannot save the cleaned module: "},
      // Out of descriptors: the pending batch is committed and the file made again.
      {"hidden file, no descriptor", Call::kOpen, EMFILE, "", false, false},
      {"write", Call::kWrite, ENOSPC, "B.MOD: cannot save the cleaned module: "},
      {"sample copy", Call::kCopyRange, EIO, "B.MOD: cannot save the cleaned module: "},
      {"flush", Call::kFsync, EIO, "B.MOD: cannot save the cleaned module: "},
      {"close", Call::kClose, EDQUOT, "B.MOD: cannot save the cleaned module: "},
      {"check before the rename", Call::kStat, ENOENT, "cannot check"},
      {"rename", Call::kRename, EIO, "B.MOD: cannot save the cleaned module: "},
      {"folder flush", Call::kFsync, EIO, "the original is put back", true},
  };
  for (const auto& c : cases) {
    for (bool keep : {false, true}) {
      for (bool background : {false, true}) {
        SCOPED_TRACE(::testing::Message() << c.what << (keep ? ", keep" : "")
                                          << (background ? ", background" : ""));
        TempDir dir;
        fs::create_directory(dir / "x");
        fs::create_directory(dir / "y");
        for (const std::string& name : names) WriteFile(dir / name, kOriginal);
        const std::string b = dir / "x/B.MOD";
        FaultyFileSystem files;
        std::mutex mutex;
        std::string bTemp;  // B's hidden file, once made
        bool bLinked = false;
        int bStats = 0;
        files.fail = [&](Call call, const std::string& path) {
          std::lock_guard lock(mutex);
          if (call == Call::kLink && path == b) bLinked = true;
          if (call == Call::kOpen && bLinked && bTemp.empty() &&
              path.find("/.patsweep-") != std::string::npos) {
            bTemp = path;
            if (c.call == Call::kOpen) return c.err;
          }
          if (call == Call::kStat && path == b && ++bStats == 2 && c.call == Call::kStat) {
            return c.err;  // the check after B was flushed
          }
          if (c.wholeFolder) {
            return call == Call::kFsync && path == dir / "x/" ? c.err : 0;
          }
          return call == c.call && !bTemp.empty() && path == bTemp && call != Call::kOpen ? c.err
                                                                                         : 0;
        };
        const BatchRun run = ReplaceBatch(dir, names, files, keep, background);
        std::string out, err;
        for (const std::string& name : names) {
          const bool failed =
              (c.failsB && name == "x/B.MOD") || (c.wholeFolder && name == "x/A.MOD");
          out += name + " " +
                 (failed ? "Could not save the optimized module.\n"
                         : dir.path() + "/" + name + " cleaned up and saved.\n");
          EXPECT_EQ(ReadFile(dir / name), failed ? kOriginal : kCleaned) << name;
          const std::string backup = dir / (name.substr(0, name.size() - 4) + ".OLD");
          EXPECT_EQ(fs::exists(backup), keep && !failed) << backup;
        }
        EXPECT_EQ(run.out, out);
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'),
                  c.wholeFolder ? 2 : c.failsB ? 1 : 0)
            << run.err;
        for (const char* folder : {"x", "y"}) {
          for (const auto& e : fs::directory_iterator(dir / folder)) {
            EXPECT_FALSE(e.path().filename().string().starts_with(".patsweep-")) << e.path();
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace patsweep
