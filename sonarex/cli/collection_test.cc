// Folders and archives: the walk, and the command line over a whole
// collection.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "archives/testing/archive_writer.h"
#include "archives/testing/crunched_writer.h"
#include "cli/testing/run_sonarex.h"
#include "cli/walk.h"
#include "files/cores.h"
#include "modgen/modgen.h"
#include "testing/temp_dir.h"

namespace sonarex::cli {
namespace {

namespace fs = std::filesystem;
using sonarex::testing::Outcome;
using sonarex::testing::ReadBytes;
using sonarex::testing::Sonarex;
using sonarex::testing::TempDir;
using sonarex::testing::WriteBytes;
using namespace sonarex::testing;

Bytes Module(const std::string& title) {
  modgen::ModuleOptions o;
  o.title = title;
  return modgen::BuildMod(o);
}

TEST(CollectionCommandLine, ZipMembersAreCheckedWithTheProgramsOwnCrcAndDamageIsReported) {
  // libarchive calls the program's crc32 (the dynamic linker says where it
  // binds it), and a member whose bytes were changed fails its check.
  std::mt19937 rng(8);
  Bytes noise(300000);
  for (auto& b : noise) b = static_cast<uint8_t>(rng());
  const std::vector<std::pair<std::string, Bytes>> members = {{"song.mod", Module("Kept")},
                                                              {"noise.bin", noise}};
  TempDir dir;
  WriteBytes(dir.File("good.zip"), Written(kZipStored, members));
  Bytes bad = Written(kZipStored, members);
  const auto at = std::search(bad.begin(), bad.end(), noise.begin() + 5000, noise.begin() + 5016);
  ASSERT_NE(at, bad.end());
  *at ^= 1;
  WriteBytes(dir.File("bad.zip"), bad);
  const std::string command = "cd '" + dir.path().string() +
                              "' && LD_DEBUG=bindings '" SONAREX_BIN
                              "' --list good.zip >/dev/null 2>bindings.txt";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string bindings = testing::ReadText(dir.File("bindings.txt"));
  EXPECT_NE(bindings.find("libarchive.so.13 [0] to " SONAREX_BIN " [0]: normal symbol `crc32'"),
            std::string::npos)
      << bindings.substr(0, 2000);
  const Outcome run = Sonarex(dir.path().string(), "--list bad.zip");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("sonarex: bad.zip:noise.bin: ZIP bad CRC"), std::string::npos) << run.err;
  EXPECT_NE(run.out.find("\"Kept\""), std::string::npos) << run.out;
  // The same for an LHA member's CRC-16: its module is still listed.
  Bytes lha = Lha("song.mod", Module("Kept too"));
  lha[lha.size() - 2] ^= 1;  // the last sample byte
  WriteBytes(dir.File("bad.lzh"), lha);
  const Outcome lzh = Sonarex(dir.path().string(), "--list bad.lzh");
  EXPECT_EQ(lzh.status, 1);
  EXPECT_NE(lzh.err.find("sonarex: bad.lzh:song.mod: "), std::string::npos) << lzh.err;
  EXPECT_NE(lzh.out.find("\"Kept too\""), std::string::npos) << lzh.out;
}

TEST(Walk, SortedWholeTreeWithoutLoopsOrSpecialFiles) {
  TempDir dir;
  const fs::path root = dir.path() / "tree";
  fs::create_directories(root / "b" / "deep");
  fs::create_directories(root / "a");
  for (const char* f : {"z", "b/deep/x", "b/c", "a/1", "B"}) WriteBytes((root / f).string(), {1});
  fs::create_directory_symlink("..", root / "b" / "loop");
  fs::create_symlink("c", root / "b" / "to_file");
  fs::create_symlink("nowhere", root / "b" / "dangling");
  ASSERT_EQ(::mkfifo((root / "a" / "fifo").c_str(), 0600), 0);
  std::vector<std::string> seen;
  WalkFolder(root.string(), [&](const WalkEntry& e) {
    std::string text = e.path.substr(root.string().size() + 1);
    if (e.error != 0) text += " !" + std::to_string(e.error);
    if (e.skipped) text += std::string(" (") + e.why + ")";
    seen.push_back(text);
  });
  const std::vector<std::string> expected = {"B",
                                             "a/1",
                                             "a/fifo (a special file)",
                                             "b/c",
                                             "b/dangling !" + std::to_string(ENOENT),
                                             "b/deep/x",
                                             "b/loop (a link to a folder)",
                                             "b/to_file",
                                             "z"};
  EXPECT_EQ(seen, expected);
}

// An entry swapped between the walk's look at it and its open (the seam
// swaps it there): a link that took a folder's or a file's place is never
// followed out of the tree, and a FIFO that took a file's place is not
// waited on.
TEST(Walk, AnEntrySwappedBetweenTheLookAndTheOpenIsNeverFollowed) {
  TempDir dir;
  const fs::path outside = dir.path() / "outside";
  fs::create_directories(outside);
  WriteBytes((outside / "secret").string(), {1});
  const struct {
    const char* label;
    bool folder;                                // the entry looked at is a folder, else a file
    std::function<void(const fs::path&)> make;  // its replacement, made at that path
    std::string seen;
  } cases[] = {
      {"folder by a link to a folder", true,
       [&](const fs::path& p) { fs::create_directory_symlink(outside, p); },
       "e (replaced by a link during the walk)"},
      {"file by a link to a folder", false,
       [&](const fs::path& p) { fs::create_directory_symlink(outside, p); },
       "e (replaced by a link during the walk)"},
      {"file by a link to a file", false,
       [&](const fs::path& p) { fs::create_symlink(outside / "secret", p); },
       "e (replaced by a link during the walk)"},
      {"file by a FIFO", false, [](const fs::path& p) { ::mkfifo(p.c_str(), 0600); },
       "e (a special file)"},
      {"file by a folder", false, [](const fs::path& p) { fs::create_directory(p); },
       "e (changed during the walk)"},
  };
  for (const auto& c : cases) {
    const fs::path root = dir.path() / "tree";
    fs::remove_all(root);
    fs::create_directories(root);
    if (c.folder) {
      fs::create_directories(root / "e");
      WriteBytes((root / "e" / "inside").string(), {1});
    } else {
      WriteBytes((root / "e").string(), {1});
    }
    c.make(root / "swap");
    WalkOptions options;
    options.open_files = true;
    options.after_look = [](int dir_fd, const std::string& name) {
      if (name == "e") {
        ASSERT_EQ(::renameat2(dir_fd, "e", dir_fd, "swap", RENAME_EXCHANGE), 0);
      }
    };
    std::vector<std::string> seen;
    WalkFolder(
        root.string(),
        [&](const WalkEntry& e) {
          std::string text = e.path.substr(root.string().size() + 1);
          if (e.error != 0) text += " !" + std::to_string(e.error);
          if (e.skipped) text += std::string(" (") + e.why + ")";
          if (!e.skipped && e.error == 0 && e.fd < 0) text += " without its descriptor";
          seen.push_back(text);
        },
        options);
    ASSERT_FALSE(seen.empty()) << c.label;
    EXPECT_EQ(seen.front(), c.seen) << c.label;
    for (const auto& s : seen) EXPECT_EQ(s.find("secret"), std::string::npos) << c.label;
  }
}

TEST(Walk, AnUnreadableFolderIsAnEntryWithItsError) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  TempDir dir;
  fs::create_directories(dir.path() / "locked");
  WriteBytes(dir.File("locked/x"), {1});
  WriteBytes(dir.File("after"), {1});
  ::chmod(dir.File("locked").c_str(), 0);
  std::vector<WalkEntry> entries;
  WalkFolder(dir.path().string(), [&](const WalkEntry& e) { entries.push_back(e); });
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].path, dir.File("after"));
  EXPECT_EQ(entries[1].path, dir.File("locked"));
  EXPECT_EQ(entries[1].error, EACCES);
}

TEST(CollectionCommandLine, ListsAndExtractsAWholeTreeOfFoldersAndNestedArchives) {
  TempDir dir;
  fs::create_directories(dir.path() / "tree" / "sub");
  WriteBytes(dir.File("tree/sub/loose.mod"), Module("Loose"));
  // Three archives deep: tree/outer.zip:inner.tar.gz:songs.7z:music/untitled.mod.
  const Bytes untitled = Module("");
  const Bytes seven =
      Written({"7z", ARCHIVE_FORMAT_7ZIP, ARCHIVE_FILTER_NONE}, {{"music/untitled.mod", untitled}});
  const Bytes inner = Written(kTarGz, {{"songs.7z", seven}, {"tune.mod", Module("Tune")}});
  // A fourth level is not opened: its member's bytes are only scanned as they are.
  const Bytes fourth =
      Written(kZip, {{"l4.zip", Written(kZipStored, {{"deep.mod", Module("Deep")}})}});
  WriteBytes(dir.File("tree/outer.zip"),
             Written(kZip, {{"inner.tar.gz", inner},
                            {"too_deep.zip", Written(kZip, {{"3.zip", fourth}})}}));
  fs::create_directory_symlink("..", dir.path() / "tree" / "sub" / "loop");
  fs::create_symlink("nowhere", dir.path() / "tree" / "sub" / "dangling");

  Outcome run = Sonarex(dir.path().string(), "--list -r tree");
  EXPECT_EQ(run.status, 1) << run.err;
  for (const char* listed : {"tree/outer.zip:inner.tar.gz:songs.7z:music/untitled.mod (",
                             "tree/outer.zip:inner.tar.gz:tune.mod (", "tree/sub/loose.mod (",
                             "outer.zip:inner.tar.gz:tune.mod: 1 find: 1 module, 0 rejected\n",
                             "tree/outer.zip:too_deep.zip:3.zip:l4.zip ("}) {
    EXPECT_NE(run.out.find(listed), std::string::npos) << listed << "\n" << run.out;
  }
  EXPECT_EQ(run.out.find("deep.mod"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\"Deep\""), std::string::npos) << run.out;  // in l4.zip's bytes
  EXPECT_EQ(run.err,
            "sonarex: tree/sub/dangling: File not found\n"
            "sonarex: 9 files scanned (7 in archives): 4 modules, 0 rejected; 1 failed\n");

  // An untitled module is named after its member; one line for the run.
  run = Sonarex(dir.path().string(), "--extract -o out -r tree/outer.zip");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(ReadBytes(dir.File("out/untitled.mod-1.mod")) == untitled) << run.out;
  EXPECT_TRUE(fs::exists(dir.path() / "out" / "Tune.mod")) << run.out;
  EXPECT_EQ(
      run.err,
      "sonarex: 8 files scanned (7 in archives): 3 modules, 3 written, 0 rejected; 0 failed\n");

  // -v: a line per file and the entries passed over.
  run = Sonarex(dir.path().string(), "--extract -v -o out2 -r tree/sub");
  EXPECT_NE(run.err.find("sonarex: tree/sub/loop: skipped: a link to a folder\n"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("sonarex: loose.mod: 1 module written, 0 rejected\n"), std::string::npos)
      << run.err;

  // --no-archives: only the raw bytes; a folder without -r stays an error.
  run = Sonarex(dir.path().string(), "--list --no-archives tree/outer.zip");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out.find("outer.zip:inner"), std::string::npos) << run.out;
  EXPECT_EQ(run.err, "");
  run = Sonarex(dir.path().string(), "--list tree");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "sonarex: tree: Path/File access error\n");
}

TEST(CollectionCommandLine, CrunchedFilesAreOpenedAsArchivesAreInsideArchivesAndAroundThem) {
  TempDir dir;
  const Bytes song = Module("Crunched In Tar");
  WriteBytes(dir.File("a.tar.gz"), Written(kTarGz, {{"music/song.mod.pp", PowerPacked(song)}}));
  const Bytes tar = Written({"tar", ARCHIVE_FORMAT_TAR_USTAR, ARCHIVE_FILTER_NONE},
                            {{"deep.mod", Module("Under XPK")}});
  WriteBytes(dir.File("c.xpk"), XpkStored(tar));
  Bytes cut = MmcmpStored(Module("Cut Short"));
  cut.resize(cut.size() - 100);
  WriteBytes(dir.File("cut.mmcmp"), cut);

  Outcome run = Sonarex(dir.path().string(), "--list a.tar.gz c.xpk cut.mmcmp");
  EXPECT_EQ(run.status, 1) << run.err;
  for (const char* listed : {"a.tar.gz:music/song.mod.pp:song.mod (", "\"Crunched In Tar\"",
                             "c.xpk:c:deep.mod (", "\"Under XPK\""}) {
    EXPECT_NE(run.out.find(listed), std::string::npos) << listed << "\n" << run.out;
  }
  EXPECT_NE(
      run.err.find("sonarex: cut.mmcmp:cut: damaged: cut short (" + std::to_string(cut.size()) +
                   " of the " + std::to_string(cut.size() + 100) + " bytes its header gives)\n"),
      std::string::npos)
      << run.err;

  run = Sonarex(dir.path().string(), "--extract -o out a.tar.gz");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(ReadBytes(dir.File("out/Crunched In Tar.mod")) == song) << run.out;

  run = Sonarex(dir.path().string(), "--list --no-archives c.xpk");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.find("c.xpk:c"), std::string::npos) << run.out;
}

// Bombs are skipped by name and the run goes on: one in a tar.xz, and three
// in a row in a tar.gz, whose zero bytes gzip packs a little over 1000 to 1
// (what the first inflates while skipped counts: the next ones are bombs
// too); the module after them is found.
TEST(CollectionCommandLine, BombsAreSkippedByNameAndTheRunGoesOn) {
  TempDir dir;
  WriteBytes(dir.File("b.tar.xz"),
             Written(kTarXz, {{"zeros.img", Bytes(64 << 20, 0)}, {"after.mod", Module("After")}}));
  WriteBytes(dir.File("c.tar.gz"), Written(kTarGz, {{"z0.img", Bytes(64 << 20, 0)},
                                                    {"z1.img", Bytes(64 << 20, 0)},
                                                    {"z2.img", Bytes(64 << 20, 0)},
                                                    {"after.mod", Module("After three")}}));
  const Outcome run = Sonarex(dir.path().string(), "--list b.tar.xz c.tar.gz");
  EXPECT_EQ(run.status, 0) << run.err;
  for (const char* skipped : {"b.tar.xz:zeros.img", "c.tar.gz:z0.img", "c.tar.gz:z1.img",
                              "c.tar.gz:z2.img"}) {
    EXPECT_NE(run.err.find("sonarex: " + std::string(skipped) +
                           ": skipped: a decompression bomb ("),
              std::string::npos)
        << skipped << "\n" << run.err;
  }
  EXPECT_NE(run.out.find("\"After\""), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\"After three\""), std::string::npos) << run.out;
}

// Damage is a failure, named with libarchive's account, and the members
// before and after it are listed.
TEST(CollectionCommandLine, ADamagedArchiveIsAFailureAndItsOtherMembersAreListed) {
  TempDir dir;
  const Bytes first = Module("First"), second = Module("Second"), third = Module("Third");
  Bytes tar = Written({"tar", ARCHIVE_FORMAT_TAR_USTAR, ARCHIVE_FILTER_NONE},
                      {{"a.mod", first}, {"b.mod", second}, {"c.mod", third}});
  const size_t header = 512 + (first.size() + 511) / 512 * 512;
  tar[header + 148] = tar[header + 148] == '7' ? '6' : '7';
  WriteBytes(dir.File("a.tar"), tar);
  const Outcome run = Sonarex(dir.path().string(), "--list a.tar");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("sonarex: a.tar: damaged after member 1: Damaged tar archive\n"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("; 1 failed"), std::string::npos) << run.err;
  EXPECT_NE(run.out.find("a.tar:a.mod ("), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("a.tar:c.mod ("), std::string::npos) << run.out;
}

// `args` run in `cwd` on every core and on one, which must agree; the run
// on one core.
Outcome SameOnOneCore(const std::string& cwd, const std::string& args) {
  const Outcome many = Sonarex(cwd, args);
  Outcome one;
  {
    const OnOneCore core;
    one = Sonarex(cwd, args);
  }
  EXPECT_EQ(one.status, 0) << args << one.err;
  EXPECT_EQ(one.out, many.out) << args;
  EXPECT_EQ(one.err, many.err) << args;
  return one;
}

// a.tar, a.tar.gz and a.zip of `members` in `dir`.
void WriteTarTarGzAndZip(const TempDir& dir,
                         const std::vector<std::pair<std::string, Bytes>>& members) {
  WriteBytes(dir.File("a.tar"),
             Written({"tar", ARCHIVE_FORMAT_TAR_USTAR, ARCHIVE_FILTER_NONE}, members));
  WriteBytes(dir.File("a.tar.gz"), Written(kTarGz, members));
  WriteBytes(dir.File("a.zip"), Written(kZip, members));
}

// `n` random bytes.
Bytes RandomBytes(std::mt19937& rng, size_t n) {
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

TEST(CollectionCommandLine, OnOneCoreAnArchiveIsReadOnceAndListedTheSame) {
  // Without an unpacking thread the archive's own bytes are searched as
  // libarchive reads them (64 KiB, then 32 KiB at a time): in a tar, modules
  // whose ID lies across 65536 and 98304 behind random bytes, and IT IDs
  // (rejected finds, which --all lists) ending 1 to 40 bytes before the
  // 32 KiB steps after; and members of 1 MiB that each hold a module, more
  // than the 32 MiB unpacked ahead.
  std::mt19937 rng(17);
  const auto random = [&rng](size_t n) { return RandomBytes(rng, n); };
  const Bytes across = Module("Across");
  constexpr size_t kId = 1080;   // the MOD ID's offset
  constexpr size_t kData = 512;  // the first member's bytes in a tar
  Bytes first = random(65536 - 2 - kId - kData);
  first.insert(first.end(), across.begin(), across.end());
  const Bytes gap = random(98304 - 2 - kId - kData - first.size());
  first.insert(first.end(), gap.begin(), gap.end());
  first.insert(first.end(), across.begin(), across.end());
  const Bytes more = random(44 * 32768);
  first.insert(first.end(), more.begin(), more.end());
  for (size_t before = 1; before <= 40; ++before) {
    // From 131072 on, the first step past the modules.
    const size_t id_end = size_t{32768} * (3 + before) - before;
    std::memcpy(first.data() + id_end - 4 - kData, "IMPM", 4);
  }
  std::vector<std::pair<std::string, Bytes>> members = {{"first.bin", first}};
  for (int i = 0; i < 36; ++i) {
    Bytes big = random(size_t{1} << 20);
    const Bytes song = Module("Big " + std::to_string(i));
    std::copy(song.begin(), song.end(), big.begin() + 1000 + i);
    members.emplace_back("big/" + std::to_string(i) + ".bin", big);
  }
  TempDir dir;
  WriteTarTarGzAndZip(dir, members);
  for (const char* name : {"a.tar", "a.tar.gz", "a.zip"}) {
    const std::string args = std::string("--list --all --json ") + name;
    const Outcome one = SameOnOneCore(dir.path().string(), args);
    EXPECT_NE(one.out.find("\"member\":\"big/35.bin\",\"offset\":1035,"), std::string::npos)
        << name << "\n"
        << one.out;
  }
  const std::string tar = Sonarex(dir.path().string(), "--list --json a.tar").out;
  for (const size_t at : {size_t{65534}, size_t{98302}}) {
    const std::string raw =
        "{\"file\":\"a.tar\",\"member\":null,\"offset\":" + std::to_string(at - kId) + ",";
    EXPECT_NE(tar.find(raw), std::string::npos) << raw << "\n" << tar;
  }
  // More chance finds in the tar's own bytes than are held (1 MiB of "if "
  // and a module after them): the rest of the file is searched after.
  Bytes ifs;
  for (int i = 0; i < 350000; ++i) ifs.insert(ifs.end(), {'i', 'f', ' '});
  ifs.insert(ifs.end(), across.begin(), across.end());
  WriteBytes(dir.File("ifs.tar"),
             Written({"tar", ARCHIVE_FORMAT_TAR_USTAR, ARCHIVE_FILTER_NONE}, {{"ifs.txt", ifs}}));
  const Outcome one = SameOnOneCore(dir.path().string(), "--list --json ifs.tar");
  EXPECT_NE(one.out.find("\"member\":null,\"size\":1055744,\"finds\":3,\"modules\":3,"
                         "\"truncated\":1,\"rejected\":0,\"chance_matches\":349999,"),
            std::string::npos)
      << one.out;
  EXPECT_NE(one.out.find("\"offset\":" + std::to_string(kData + 1050000) + ","), std::string::npos)
      << one.out;

  const Outcome all = Sonarex(dir.path().string(), "--list --all --json a.tar");
  EXPECT_NE(all.out.find("\"offset\":" + std::to_string(32768 * 43 - 40 - 4) + ","),
            std::string::npos)
      << all.out;
}

TEST(CollectionCommandLine, OnOneCoreTheFindsOfMembersSettledAheadAreListedTheSame) {
  // On one core a list checks, hashes and loads a member's finds as soon as
  // it is unpacked: the same module in two members (the second "same as" the
  // first), two truncated MODs in one member (only the first hashed), a 669
  // with its short ID and the longer one at one place, an S3M, and a
  // gzipped member whose bytes are kept for the module inside it.
  std::mt19937 rng(5);
  const auto random = [&rng](size_t n) { return RandomBytes(rng, n); };
  const auto around = [&](const Bytes& inside) {
    Bytes b = random(300);
    b.insert(b.end(), inside.begin(), inside.end());
    const Bytes after = random(700);
    b.insert(b.end(), after.begin(), after.end());
    return b;
  };
  modgen::ModuleOptions o;
  o.title = "  long message";
  const Bytes six = modgen::Build669(o);
  o.title = "Three";
  const Bytes s3m = modgen::BuildS3m(o);
  const Bytes twice = Module("Twice");
  Bytes cut = random(100);
  const Bytes first = Module("Cut first");
  const Bytes second = Module("Cut second");
  cut.insert(cut.end(), first.begin(), first.begin() + 1500);
  cut.insert(cut.end(), second.begin(), second.begin() + 1500);
  // The random bytes first make the archives large enough for an unpacking
  // thread on more than one core.
  const std::vector<std::pair<std::string, Bytes>> members = {
      {"random.bin", random(300 << 10)},
      {"a.bin", around(twice)},
      {"b.bin", around(twice)},
      {"cut.bin", cut},
      {"six.bin", around(six)},
      {"s3m.bin", around(s3m)},
      {"in.gz", Written({"gz", ARCHIVE_FORMAT_RAW, ARCHIVE_FILTER_GZIP},
                        {{"in", around(Module("Inside"))}})}};
  TempDir dir;
  WriteTarTarGzAndZip(dir, members);
  for (const char* name : {"a.tar", "a.tar.gz", "a.zip"}) {
    for (const char* options : {"--list --json ", "--list --json --info ", "--list -v "}) {
      const std::string args = options + std::string(name);
      SameOnOneCore(dir.path().string(), args);
    }
    const std::string json = Sonarex(dir.path().string(), "--list --json " + std::string(name)).out;
    for (const std::string member : {"b.bin", "cut.bin", "six.bin", "s3m.bin", "in.gz:in"}) {
      EXPECT_NE(json.find("\"member\":\"" + member + "\",\"offset\":"), std::string::npos)
          << member << "\n"
          << json;
    }
    // In the tar the first copy is the one in the tar's own bytes.
    const size_t b = json.find("\"member\":\"b.bin\",\"offset\":300,");
    ASSERT_NE(b, std::string::npos) << json;
    EXPECT_NE(json.substr(b, json.find('\n', b) - b)
                  .find("\"duplicate_of\":{\"file\":\"" + std::string(name) + "\","),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"offset\":1600,\"length\":" + std::to_string(second.size()) +
                        ",\"type\":\"MOD\",\"status\":\"truncated\",\"title\":\"Cut second\","
                        "\"reason\":null,\"sha256\":null,"),
              std::string::npos)
        << json;
  }
}

// The libraries are opened when first needed; one that cannot be is named
// by the environment variable the program honours for it.
class MissingLibrary {
 public:
  explicit MissingLibrary(const char* variable) : variable_(variable) {
    ::setenv(variable_, "libsonarex-test-missing.so.0", 1);
  }
  ~MissingLibrary() { ::unsetenv(variable_); }

 private:
  const char* variable_;
};

TEST(CollectionCommandLine,
     WithoutItsLibrariesArchivesAndCrunchedFilesAreScannedAsBytesAndInfoIsRefused) {
  TempDir dir;
  // Stored members: their modules lie in the archives' own bytes too.
  WriteBytes(dir.File("a.zip"), Written(kZipStored, {{"a.mod", Module("Stored A")}}));
  WriteBytes(dir.File("b.zip"), Written(kZipStored, {{"b.mod", Module("Stored B")}}));
  const Outcome with = Sonarex(dir.path().string(), "--list a.zip b.zip");
  ASSERT_EQ(with.status, 0) << with.err;
  ASSERT_NE(with.out.find("a.zip:a.mod"), std::string::npos) << with.out;
  {
    const MissingLibrary missing("SONAREX_LIBARCHIVE");
    const Outcome run = Sonarex(dir.path().string(), "--list a.zip b.zip");
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string warning = "libarchive cannot be loaded (";
    const size_t first = run.err.find(warning);
    EXPECT_NE(first, std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(warning, first + 1), std::string::npos) << "one warning:\n" << run.err;
    EXPECT_NE(run.err.find("archives are scanned as plain files"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("\"Stored A\""), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\"Stored B\""), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("a.zip:a.mod"), std::string::npos) << run.out;
  }
  {
    WriteBytes(dir.File("a.mod.pp"), PowerPacked(Module("Crunched A")));
    WriteBytes(dir.File("b.mod.pp"), PowerPacked(Module("Crunched B")));
    const MissingLibrary missing("SONAREX_DECRUNCHER");
    const Outcome run = Sonarex(dir.path().string(), "--list a.mod.pp b.mod.pp");
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string warning = "sonarex: a.mod.pp: libancient cannot be loaded (";
    const size_t first = run.err.find(warning);
    EXPECT_NE(first, std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("cannot be loaded", first + warning.size()), std::string::npos)
        << "one warning:\n"
        << run.err;
    EXPECT_NE(run.err.find("crunched files are scanned as plain files"), std::string::npos)
        << run.err;
    EXPECT_EQ(run.out.find("a.mod.pp:a.mod"), std::string::npos) << run.out;
  }
  {
    const MissingLibrary missing("SONAREX_LIBOPENMPT");
    const Outcome run = Sonarex(dir.path().string(), "--list --info a.zip");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("sonarex: --info needs libopenmpt, which cannot be loaded ("),
              std::string::npos)
        << run.err;
    // Runs without --info do not need it.
    EXPECT_EQ(Sonarex(dir.path().string(), "--list a.zip").status, 0);
  }
}

}  // namespace
}  // namespace sonarex::cli
