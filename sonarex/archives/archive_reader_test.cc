// The members of every archive kind and of crunched files, the marker test,
// and the limits that keep memory and disk bounded.
#include "archives/archive_reader.h"

#include <archive.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "archives/testing/archive_writer.h"
#include "files/testing/faulty_file_system.h"
#include "archives/testing/crunched_writer.h"
#include "files/cores.h"
#include "modgen/modgen.h"
#include "testing/temp_dir.h"

namespace sonarex::archives {
namespace {

using namespace sonarex::testing;

Bytes Module(const std::string& title) {
  modgen::ModuleOptions o;
  o.title = title;
  return modgen::BuildMod(o);
}

struct Read {
  ArchiveResult result;
  std::vector<std::pair<std::string, Bytes>> members;
  std::vector<std::string> skipped;  // "member: why" ("!" before failures)
  std::vector<std::string> damage;   // "member: why" of members whose bytes failed a check
  std::vector<std::string> fd_paths;
};

// `ahead`: without a thread, with the members unpacked ahead of Deliver as
// far as `limits.ahead_without_thread` allows, and the file's bytes shown
// meanwhile checked to be the file's from its first on.
Read ReadOnce(const Bytes& bytes, const std::string& name, const ArchiveLimits& limits,
              bool ahead = false) {
  TempDir dir;
  const std::string path = dir.File("archive");
  WriteBytes(path, bytes);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  Read read;
  ArchiveEvents events;
  events.member = [&](const ArchiveMember& m) {
    Bytes data(static_cast<size_t>(m.size));
    EXPECT_EQ(::pread(m.fd, data.data(), data.size(), 0), static_cast<ssize_t>(data.size()));
    read.members.emplace_back(m.name, std::move(data));
    if (!m.damage.empty()) read.damage.push_back(m.name + ": " + m.damage);
    char link[256] = {};
    const std::string fd_link = "/proc/self/fd/" + std::to_string(m.fd);
    if (::readlink(fd_link.c_str(), link, sizeof link - 1) > 0) read.fd_paths.push_back(link);
  };
  events.skipped = [&](const std::string& member, const std::string& why, bool failed) {
    read.skipped.push_back((failed ? "!" : "") + member + ": " + why);
  };
  if (ahead) {
    ArchiveReader reader(fd, std::ssize(bytes), name, limits);
    Bytes shown;
    const ArchiveReader::SeenBytes seen = [&](int64_t at, std::span<const uint8_t> b) {
      EXPECT_EQ(at, std::ssize(shown)) << name;
      shown.insert(shown.end(), b.begin(), b.end());
    };
    read.result.is_archive = reader.is_archive();
    const int64_t to = reader.UnpackAhead(seen);
    EXPECT_EQ(to, std::ssize(shown)) << name;
    EXPECT_EQ(to > 0, read.result.is_archive) << name;
    EXPECT_TRUE(std::equal(shown.begin(), shown.end(), bytes.begin())) << name;
    read.result.error = reader.Deliver(events);
  } else {
    read.result = ReadArchive(fd, static_cast<int64_t>(bytes.size()), name, limits, events);
  }
  ::close(fd);
  return read;
}

// The archive read as it is, with every size of archive unpacked on a
// thread of its own (when there is more than one core), and without a
// thread with the members unpacked ahead (one, and all up to the usual
// limit): all the same.
Read ReadAll(const Bytes& bytes, const std::string& name, const ArchiveLimits& limits = {}) {
  Read read = ReadOnce(bytes, name, limits);
  ArchiveLimits threaded = limits;
  threaded.thread_from = 0;
  ArchiveLimits one_ahead = limits;
  one_ahead.thread_from = INT64_MAX;
  one_ahead.ahead_without_thread = 1;
  ArchiveLimits all_ahead = limits;
  all_ahead.thread_from = INT64_MAX;
  for (const Read& other : {ReadOnce(bytes, name, threaded), ReadOnce(bytes, name, one_ahead, true),
                            ReadOnce(bytes, name, all_ahead, true)}) {
    EXPECT_EQ(other.result.is_archive, read.result.is_archive) << name;
    EXPECT_EQ(other.result.error, read.result.error) << name;
    EXPECT_EQ(other.skipped, read.skipped) << name;
    EXPECT_EQ(other.damage, read.damage) << name;
    EXPECT_TRUE(other.members == read.members) << name;
  }
  return read;
}

TEST(Archive, EveryKindGivesItsMembersBack) {
  const Bytes song = Module("Archived");
  const Bytes other = Module("Second");
  const std::vector<std::pair<std::string, Bytes>> two = {{"music/song.mod", song},
                                                          {"other.mod", other}};
  struct Case {
    std::string label;
    Bytes archive;
    std::vector<std::string> names;
  };
  std::vector<Case> cases;
  const WrittenKind written[] = {
      kZip,
      {"7z", ARCHIVE_FORMAT_7ZIP, ARCHIVE_FILTER_NONE},
      {"tar", ARCHIVE_FORMAT_TAR_USTAR, ARCHIVE_FILTER_NONE},
      kTarGz,
      {"tar.bz2", ARCHIVE_FORMAT_TAR_PAX_RESTRICTED, ARCHIVE_FILTER_BZIP2},
      kTarXz,
      {"tar.zst", ARCHIVE_FORMAT_TAR_PAX_RESTRICTED, ARCHIVE_FILTER_ZSTD},
      {"iso", ARCHIVE_FORMAT_ISO9660, ARCHIVE_FILTER_NONE},
      {"cpio", ARCHIVE_FORMAT_CPIO_SVR4_NOCRC, ARCHIVE_FILTER_NONE},
      {"odc cpio", ARCHIVE_FORMAT_CPIO_POSIX, ARCHIVE_FILTER_NONE},
      {"gnu tar", ARCHIVE_FORMAT_TAR_GNUTAR, ARCHIVE_FILTER_NONE},
      {"tar.lzma", ARCHIVE_FORMAT_TAR_PAX_RESTRICTED, ARCHIVE_FILTER_LZMA},
      {"tar.Z", ARCHIVE_FORMAT_TAR_USTAR, ARCHIVE_FILTER_COMPRESS},
  };
  for (const WrittenKind& k : written) {
    cases.push_back({k.label, Written(k, two), {"music/song.mod", "other.mod"}});
  }
  const WrittenKind lone[] = {{"gz", ARCHIVE_FORMAT_RAW, ARCHIVE_FILTER_GZIP},
                              {"bz2", ARCHIVE_FORMAT_RAW, ARCHIVE_FILTER_BZIP2},
                              {"xz", ARCHIVE_FORMAT_RAW, ARCHIVE_FILTER_XZ},
                              {"zst", ARCHIVE_FORMAT_RAW, ARCHIVE_FILTER_ZSTD},
                              {"lzma", ARCHIVE_FORMAT_RAW, ARCHIVE_FILTER_LZMA}};
  for (const WrittenKind& k : lone) {
    cases.push_back({k.label, Written(k, {{"data", song}}), {"song.mod"}});
  }
  cases.push_back(
      {"ar", Ar({{"song.mod", song}, {"other.mod", other}}), {"song.mod", "other.mod"}});
  cases.push_back({"rar", Rar("song.mod", song), {"song.mod"}});
  cases.push_back({"lzh", Lha("song.mod", song), {"song.mod"}});
  cases.push_back({"cab", Cab("song.mod", song), {"song.mod"}});
  cases.push_back({"binary cpio", BinaryCpio("song.mod", song), {"song.mod"}});

  for (const auto& c : cases) {
    // The name's suffix does not matter, but for naming a lone compressed file's member.
    const std::string name = "dir/song.mod." + c.label;
    const Read read = ReadAll(c.archive, name);
    EXPECT_TRUE(read.result.is_archive) << c.label;
    EXPECT_EQ(read.result.error, "") << c.label;
    EXPECT_TRUE(read.skipped.empty()) << c.label << read.skipped.front();
    ASSERT_EQ(read.members.size(), c.names.size()) << c.label;
    for (size_t i = 0; i < c.names.size(); ++i) {
      EXPECT_EQ(read.members[i].first, c.names[i]) << c.label;
      EXPECT_TRUE(read.members[i].second == (i == 0 ? song : other)) << c.label << " " << i;
    }
  }
}

TEST(Archive, FilesThatAreNoArchivesAreLeftAlone) {
  std::mt19937 rng(7);
  Bytes random(200000);
  for (auto& b : random) b = static_cast<uint8_t>(rng());
  Bytes zeros_first(4096, 0);
  zeros_first.insert(zeros_first.end(), random.begin(), random.begin() + 5000);
  // Random bytes behind binary cpio's two-byte magic, in both byte orders.
  Bytes cpio_magic = random;
  cpio_magic[0] = 0xC7;
  cpio_magic[1] = 0x71;
  Bytes cpio_magic_swapped = cpio_magic;
  std::swap(cpio_magic_swapped[0], cpio_magic_swapped[1]);
  const Bytes cases[] = {
      {}, random, zeros_first, Module("Plain"), Bytes(100000, 0), cpio_magic, cpio_magic_swapped};
  for (const auto& bytes : cases) {
    const Read read = ReadAll(bytes, "file.gz");
    EXPECT_TRUE(read.members.empty()) << bytes.size();
    EXPECT_EQ(read.result.error, "") << bytes.size();
    EXPECT_TRUE(read.skipped.empty()) << bytes.size();
  }
  EXPECT_FALSE(ReadAll(random, "x").result.is_archive);
  EXPECT_FALSE(ReadAll(Module("Plain"), "x").result.is_archive);
}

TEST(Archive, AZipEndRecordAnywhereInTheLast16KiBMarksAPossibleArchive) {
  // Bytes that are no archive by their head; the end record's signature at
  // places on both sides of the 16- and 64-byte steps, at the very end and
  // cut off.
  const Bytes plain(40000, 'A');
  EXPECT_FALSE(MayHoldArchive(plain));
  const std::string sig("PK\x05\x06", 4);
  for (size_t from_end :
       {4, 5, 16, 17, 18, 19, 20, 31, 33, 64, 66, 67, 68, 69, 1000, 16383, 16384}) {
    Bytes bytes = plain;
    std::copy(sig.begin(), sig.end(), bytes.end() - static_cast<std::ptrdiff_t>(from_end));
    EXPECT_TRUE(MayHoldArchive(bytes)) << from_end;
  }
  for (const std::string& near : {std::string("PK\x05\x07", 4), std::string("PK\x05", 3)}) {
    Bytes bytes = plain;
    std::copy(near.begin(), near.end(), bytes.end() - static_cast<std::ptrdiff_t>(near.size()));
    EXPECT_FALSE(MayHoldArchive(bytes)) << near.size();
  }
  Bytes early = plain;  // before the last 16 KiB: not where a reader looks
  std::copy(sig.begin(), sig.end(), early.end() - (16384 + 4));
  EXPECT_FALSE(MayHoldArchive(early));
}

TEST(Archive, LargeMembersGoToATemporaryFileBombsAndHugeOnesAreSkipped) {
  const Bytes song = Module("Kept");
  Bytes big(300000);
  std::mt19937 rng(3);
  for (auto& b : big) b = static_cast<uint8_t>(rng());
  ArchiveLimits small;
  small.memory = 100000;
  small.max_member = 250000;
  // Declared too large: never unpacked. The member after it still is.
  Read read = ReadAll(Written(kZip, {{"big.bin", big}, {"song.mod", song}}), "a.zip", small);
  ASSERT_EQ(read.members.size(), 1u);
  EXPECT_EQ(read.members[0].first, "song.mod");
  ASSERT_EQ(read.skipped.size(), 1u);
  EXPECT_EQ(read.skipped[0].rfind("big.bin: too large", 0), 0u) << read.skipped[0];

  // Past the memory limit a member is unpacked into an unlinked file.
  small.max_member = 1 << 20;
  read = ReadAll(Written(kTarGz, {{"big.bin", big}, {"song.mod", song}}), "a.tgz", small);
  ASSERT_EQ(read.members.size(), 2u);
  EXPECT_TRUE(read.members[0].second == big);
  EXPECT_TRUE(read.members[1].second == song);
  ASSERT_EQ(read.fd_paths.size(), 2u);
  EXPECT_EQ(read.fd_paths[0].find("memfd:"), std::string::npos) << read.fd_paths[0];
  EXPECT_NE(read.fd_paths[0].find("(deleted)"), std::string::npos) << read.fd_paths[0];
  EXPECT_NE(read.fd_paths[1].find("memfd:"), std::string::npos) << read.fd_paths[1];
  // Without a thread, members past the memory limit are unpacked ahead as
  // far as the others: they count as the disk they take, not as memory.
  {
    Bytes big2 = big;
    big2[0] ^= 1;
    const Bytes tgz =
        Written(kTarGz, {{"big.bin", big}, {"a.mod", song}, {"big2.bin", big2}, {"b.mod", song}});
    TempDir dir;
    WriteBytes(dir.File("a.tgz"), tgz);
    const auto shown = [&](int64_t memory, int64_t ahead) {
      ArchiveLimits limits;
      limits.thread_from = INT64_MAX;
      limits.memory = memory;
      limits.ahead_without_thread = ahead;
      const int fd = ::open(dir.File("a.tgz").c_str(), O_RDONLY | O_CLOEXEC);
      ArchiveReader reader(fd, std::ssize(tgz), "a.tgz", limits);
      const int64_t to = reader.UnpackAhead([](int64_t, std::span<const uint8_t>) {});
      ::close(fd);
      return to;
    };
    const int64_t whole = shown(1 << 20, INT64_MAX);
    EXPECT_LT(shown(1 << 20, 200000), whole);  // held in memory: stopped after big.bin
    EXPECT_EQ(shown(100000, 200000), whole);
  }
  // Written a large piece at a time: a member of several of them, and a tail.
  Bytes large((size_t{3} << 20) + 17);
  for (auto& b : large) b = static_cast<uint8_t>(rng());
  small.max_member = 8 << 20;
  for (const WrittenKind& kind : {kTarGz, kZipStored}) {
    read = ReadAll(Written(kind, {{"large.bin", large}, {"song.mod", song}}), "a", small);
    ASSERT_EQ(read.members.size(), 2u) << kind.label;
    EXPECT_TRUE(read.members[0].second == large) << kind.label;
    EXPECT_TRUE(read.members[1].second == song) << kind.label;
  }

  // 64 MiB of zero bytes pack into a few KiB: skipped by name, with the
  // default limits, after at most the bomb floor and a block was unpacked.
  const Bytes bomb(64 << 20, 0);
  read = ReadAll(Written(kTarXz, {{"bomb.bin", bomb}, {"song.mod", song}}), "b.tar.xz");
  ASSERT_EQ(read.skipped.size(), 1u);
  EXPECT_EQ(read.skipped[0].rfind("bomb.bin: a decompression bomb", 0), 0u) << read.skipped[0];
  ASSERT_EQ(read.members.size(), 1u);
  EXPECT_TRUE(read.members[0].second == song);
}

TEST(Archive, ReadsAndTemporaryFilesGoThroughTheFileSystemAndTheirFailuresAreReported) {
  Bytes big(300000);
  std::mt19937 rng(4);
  for (auto& b : big) b = static_cast<uint8_t>(rng());
  const Bytes song = Module("After");
  const Bytes tgz = Written(kTarGz, {{"big.bin", big}, {"song.mod", song}});
  TempDir dir;
  WriteBytes(dir.File("a.tgz"), tgz);
  struct Case {
    const char* what;
    int64_t room;      // the temporary files' disk; -1: enough
    int64_t fail_at;   // reads of the archive fail from here; -1: never
    std::vector<std::string> members;
    std::vector<std::string> skipped;
    std::string error;
  };
  const Case cases[] = {
      {"the disk fills up", 50000, -1, {"song.mod"}, {"!big.bin: Disk full"}, ""},
      {"a read fails", -1, std::ssize(tgz) / 2, {}, {"!big.bin: Device I/O error"}, ""},
  };
  for (const Case& c : cases) {
    for (const int64_t thread_from : {int64_t{0}, INT64_MAX}) {
      FaultyFileSystem fs;
      if (c.room >= 0) fs.FillDiskAfter(c.room);
      if (c.fail_at >= 0) fs.FailReads(dir.File("a.tgz"), c.fail_at);
      ArchiveLimits limits;
      limits.memory = 100000;
      limits.thread_from = thread_from;
      limits.fs = &fs;
      const int fd = fs.Open(dir.File("a.tgz"), O_RDONLY);
      ASSERT_GE(fd, 0);
      std::vector<std::string> members, skipped;
      ArchiveEvents events;
      events.member = [&](const ArchiveMember& m) { members.push_back(m.name); };
      events.skipped = [&](const std::string& member, const std::string& why, bool failed) {
        skipped.push_back((failed ? "!" : "") + member + ": " + why);
      };
      const ArchiveResult result = ReadArchive(fd, std::ssize(tgz), "a.tgz", limits, events);
      fs.Close(fd);
      EXPECT_TRUE(result.is_archive) << c.what;
      EXPECT_EQ(members, c.members) << c.what << " " << thread_from;
      EXPECT_EQ(skipped, c.skipped) << c.what << " " << thread_from;
      EXPECT_EQ(result.error, c.error) << c.what << " " << thread_from;
    }
  }
}

TEST(Archive, TheUnpackingThreadLooksAtMembersAndFreesTheOnesNotNeeded) {
  const Bytes song = Module("Looked at");
  const Bytes noise(5000, 'x');
  const Bytes zip = Written(kZip, {{"a.mod", song}, {"noise.bin", noise}, {"b.mod", song}});
  TempDir dir;
  WriteBytes(dir.File("a.zip"), zip);
  const int fd = ::open(dir.File("a.zip").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::atomic<int> looked = 0;
  ArchiveLimits limits;
  limits.thread_from = 0;
  {
    // Keeps the bytes of the members that hold a module, with one hit at 0.
    ArchiveReader reader(fd, std::ssize(zip), "a.zip", limits,
                         [&](std::span<const uint8_t> bytes, std::vector<find::IdHit>* hits,
                             std::unique_ptr<MemberNotes>*) {
                           const bool module = bytes.size() == song.size();
                           if (module) hits->push_back({0, 7});
                           ++looked;
                           return module;
                         });
    ASSERT_TRUE(reader.is_archive());
    // With more than one core the thread looks at all three before Deliver.
    const bool threaded = sonarex::UsableCores() > 1;
    for (int i = 0; threaded && looked < 3 && i < 2000; ++i) ::usleep(1000);
    std::vector<std::string> seen;
    ArchiveEvents events;
    events.in_memory = true;
    events.member = [&](const ArchiveMember& m) {
      std::string text = m.name;
      if (m.hits != nullptr) text += " " + std::to_string(m.hits->size()) + " hit";
      if (m.dropped) text += m.memory.empty() ? " dropped" : " dropped with bytes";
      if (!m.dropped && !std::equal(m.memory.begin(), m.memory.end(), song.begin(), song.end()))
        text += " wrong bytes";
      seen.push_back(text);
    };
    EXPECT_EQ(reader.Deliver(events), "");
    const std::vector<std::string> want =
        threaded ? std::vector<std::string>{"a.mod 1 hit", "noise.bin 0 hit dropped", "b.mod 1 hit"}
                 : std::vector<std::string>{"a.mod", "noise.bin wrong bytes", "b.mod"};
    EXPECT_EQ(seen, want);
  }
  ::close(fd);
}

TEST(Archive, DamageIsReportedAfterTheMembersBeforeIt) {
  Bytes noise(400000);
  std::mt19937 rng(5);
  for (auto& b : noise) b = static_cast<uint8_t>(rng());
  const Bytes song = Module("First");
  Bytes tar = Written({"tar", ARCHIVE_FORMAT_TAR_USTAR, ARCHIVE_FILTER_NONE},
                      {{"song.mod", song}, {"noise.bin", noise}});
  tar.resize(tar.size() / 2);  // cut inside the second member
  const Read read = ReadAll(tar, "cut.tar");
  EXPECT_TRUE(read.result.is_archive);
  ASSERT_EQ(read.members.size(), 1u);
  EXPECT_TRUE(read.members[0].second == song);
  ASSERT_EQ(read.skipped.size(), 1u);
  EXPECT_EQ(read.skipped[0].rfind("!noise.bin: ", 0), 0u) << read.skipped[0];
}

TEST(Crunched, ACrunchedFileIsOneMemberNamedAsALoneCompressedFilesIs) {
  const Bytes song = Module("Crunched");
  Bytes large(300000);  // past the size from which a thread unpacks
  std::mt19937 rng(11);
  for (auto& b : large) b = static_cast<uint8_t>(rng());
  std::copy(song.begin(), song.end(), large.begin() + 1001);
  struct Case {
    std::string name;
    Bytes crunched;
    std::string member;
    const Bytes& raw;
  };
  const Case cases[] = {
      {"dir/song.mod.pp", PowerPacked(song), "song.mod", song},
      {"song.mod.XPK", XpkStored(song), "song.mod", song},
      {"song.mod.xpk", XpkStored(large, "NONE"), "song.mod", large},
      {"song.it.mmcmp", MmcmpStored(large), "song.it", large},
      {"song.it", MmcmpStored(song), "song.it.data", song},
      {"mod.intro", PowerPacked(large), "mod.intro.data", large},
  };
  for (const Case& c : cases) {
    const Read read = ReadAll(c.crunched, c.name);
    EXPECT_TRUE(read.result.is_archive) << c.name;
    EXPECT_EQ(read.result.error, "") << c.name;
    EXPECT_EQ(read.skipped, std::vector<std::string>{}) << c.name;
    EXPECT_EQ(read.damage, std::vector<std::string>{}) << c.name;
    ASSERT_EQ(read.members.size(), 1u) << c.name;
    EXPECT_EQ(read.members[0].first, c.member);
    EXPECT_TRUE(read.members[0].second == c.raw) << c.name;
  }
}

TEST(Crunched, AFileThatOnlyStartsWithACrunchersIdIsPlain) {
  std::mt19937 rng(13);
  Bytes random(5000);
  for (auto& b : random) b = static_cast<uint8_t>(rng());
  const auto after = [&random](const std::string& id) {
    Bytes bytes(id.begin(), id.end());
    bytes.insert(bytes.end(), random.begin(), random.end());
    return bytes;
  };
  const std::string text = "PARAMETERS: the first word of a text file\n";
  const Bytes cases[] = {after("PP20"),       after("XPKF"), after("ziRCONia"),
                         after("IMP!"),       after("CrM!"), after("RNC\1"),
                         after("S404"),       after("DMS!"), Bytes(text.begin(), text.end()),
                         {'P', 'P', '2', '0'}};
  for (const Bytes& bytes : cases) {
    const Read read = ReadAll(bytes, "file.pp");
    const std::string id(bytes.begin(), bytes.begin() + 4);
    EXPECT_FALSE(read.result.is_archive) << id;
    EXPECT_TRUE(read.members.empty()) << id;
    EXPECT_EQ(read.skipped, std::vector<std::string>{}) << id;
  }
  // A tar whose first member's name starts with an ID is still a tar.
  const Bytes song = Module("In a tar");
  const Read tar = ReadAll(
      Written({"tar", ARCHIVE_FORMAT_TAR_USTAR, ARCHIVE_FILTER_NONE}, {{"PP20.mod", song}}), "t");
  ASSERT_EQ(tar.members.size(), 1u);
  EXPECT_EQ(tar.members[0].first, "PP20.mod");
}

TEST(Crunched, DamageIsAFailureWithItsReason) {
  const Bytes song = Module("Damaged");
  Bytes cut_xpk = XpkStored(song);
  cut_xpk.resize(cut_xpk.size() - 100);
  Bytes cut_mmcmp = MmcmpStored(song);
  cut_mmcmp.resize(cut_mmcmp.size() - 100);
  Bytes bad_block = MmcmpStored(song);
  bad_block[28 + 20] = 0xFF;  // the sub-block's place, far past the decrunched size
  Bytes trailing = PowerPacked(song);
  trailing.push_back(0);  // the trailer is the file's last 4 bytes
  const std::string size = std::to_string(song.size());
  struct Case {
    std::string label;
    const Bytes& crunched;
    std::string why;
  };
  const Case cases[] = {
      {"cut xpk", cut_xpk,
       "damaged: cut short (" + std::to_string(cut_xpk.size()) + " of the " +
           std::to_string(cut_xpk.size() + 100) + " bytes its header gives)"},
      {"cut mmcmp", cut_mmcmp,
       "damaged: cut short (" + std::to_string(cut_mmcmp.size()) + " of the " +
           std::to_string(cut_mmcmp.size() + 100) + " bytes its header gives)"},
      {"bad block", bad_block, "damaged: the MMCMP data does not decrunch"},
      {"trailing byte", trailing, "damaged: the PowerPacker data does not decrunch"},
  };
  for (const Case& c : cases) {
    const Read read = ReadAll(c.crunched, "song.mod.x");
    EXPECT_TRUE(read.result.is_archive) << c.label;
    EXPECT_TRUE(read.members.empty()) << c.label;
    EXPECT_EQ(read.skipped, std::vector<std::string>{"!song.mod.x.data: " + c.why}) << c.label;
  }
  // Bytes that decrunch but fail the checksum are scanned all the same,
  // the damage reported with them.
  Bytes bad_sum = MmcmpStored(song);
  bad_sum.back() ^= 1;
  const Read read = ReadAll(bad_sum, "song.mod.mmcmp");
  ASSERT_EQ(read.members.size(), 1u);
  EXPECT_EQ(read.members[0].second.size(), song.size());
  EXPECT_EQ(read.damage,
            std::vector<std::string>{"song.mod: damaged: the MMCMP data fails its check"});
}

TEST(Crunched, TheDecrunchedSizeIsHeldToTheLimitsBeforeAByteIsDecrunched) {
  const Bytes song = Module("Bounded");
  // An MMCMP file of a few KiB whose header says 1 GiB: libancient would
  // make and zero all of it.
  Bytes bomb = MmcmpStored(song);
  const uint32_t gib = uint32_t{1} << 30;
  for (size_t i = 0; i < 4; ++i) bomb[kMmcmpRawSizeAt + i] = static_cast<uint8_t>(gib >> (8 * i));
  rusage before{};
  ::getrusage(RUSAGE_SELF, &before);
  Read read = ReadAll(bomb, "bomb.mmcmp");
  rusage after{};
  ::getrusage(RUSAGE_SELF, &after);
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 256 << 10) << "KiB more at the peak";
  ASSERT_EQ(read.skipped.size(), 1u);
  EXPECT_EQ(read.skipped[0].rfind("bomb: a decompression bomb (", 0), 0u) << read.skipped[0];

  ArchiveLimits small;
  small.memory = 4096;
  read = ReadAll(MmcmpStored(song), "song.mmcmp", small);
  EXPECT_EQ(read.skipped, std::vector<std::string>{"song: too large to decrunch in memory (" +
                                                   std::to_string(song.size()) + " bytes)"});
  small.max_member = 4096;
  read = ReadAll(PowerPacked(song), "song.pp", small);
  EXPECT_EQ(read.skipped, std::vector<std::string>{"song: too large to unpack (" +
                                                   std::to_string(song.size()) + " bytes)"});
}

TEST(Crunched, WhatACrunchedMemberDecrunchesCountsTowardsItsArchivesBombLimits) {
  // MMCMP files whose header says 256 KiB, of a few bytes (libancient makes
  // the rest zero bytes): each at the bomb floor, no bomb on its own, in a
  // tar whose own members never make it one. Their decrunched bytes do.
  ArchiveLimits limits;
  limits.bomb_floor = 256 << 10;
  limits.max_ratio = 100;
  Bytes crunched = MmcmpStored({'x'});
  const uint32_t declared = 256 << 10;
  for (size_t i = 0; i < 4; ++i) {
    crunched[kMmcmpRawSizeAt + i] = static_cast<uint8_t>(declared >> (8 * i));
  }
  Members members;
  for (int i = 0; i < 16; ++i) members.push_back({"m" + std::to_string(i) + ".mmcmp", crunched});
  const Bytes tar = Written({"tar", ARCHIVE_FORMAT_TAR_USTAR, ARCHIVE_FILTER_NONE}, members);
  TempDir dir;
  WriteBytes(dir.File("a.tar"), tar);
  const int fd = ::open(dir.File("a.tar").c_str(), O_RDONLY | O_CLOEXEC);
  ArchiveReader reader(fd, std::ssize(tar), "a.tar", limits);
  std::vector<std::string> seen;
  ArchiveEvents events;
  events.in_memory = true;
  events.member = [&](const ArchiveMember& m) {
    ArchiveLimits nested = limits;
    nested.outer = &reader.inflation();
    ArchiveReader in(m.memory, m.name, nested);
    ArchiveEvents inner;
    inner.member = [&](const ArchiveMember& im) {
      seen.push_back(im.name + (im.size == declared ? "" : " of the wrong size"));
    };
    inner.skipped = [&](const std::string& name, const std::string& why, bool) {
      seen.push_back(name + ": " + why);
    };
    EXPECT_EQ(in.Deliver(inner), "");
  };
  events.skipped = [&](const std::string& name, const std::string& why, bool) {
    seen.push_back(name + ": " + why);
  };
  EXPECT_EQ(reader.Deliver(events), "");
  ::close(fd);
  // Once the tar is a bomb its members are skipped, by the tar (the member
  // itself) or by their own reader (not decrunched), as long as what it let
  // out stays past the ratio: what was decrunched in all stays within it.
  ASSERT_EQ(seen.size(), 16u);
  EXPECT_EQ(seen[0], "m0");
  int64_t decrunched = 0;
  size_t skipped = 0;
  for (size_t i = 0; i < seen.size(); ++i) {
    const std::string name = "m" + std::to_string(i);
    if (seen[i] == name) {
      decrunched += declared;
      continue;
    }
    ++skipped;
    EXPECT_TRUE(seen[i].rfind(name + ".mmcmp: a decompression bomb (", 0) == 0 ||
                seen[i].rfind(name + ": a decompression bomb (", 0) == 0)
        << seen[i];
  }
  EXPECT_GE(skipped, 4u);
  EXPECT_LE(decrunched, limits.max_ratio * std::ssize(tar) + 4 * limits.bomb_floor);
}

// Found by fuzz_archive: a StoneCracker header that decrunches to no byte
// at all is one empty member (its copy into the member's file had no buffer).
TEST(Crunched, ACrunchedFileOfNoBytesIsOneEmptyMember) {
  Bytes empty = {'S', '4', '0', '1'};
  empty.resize(64, 0);
  const Read read = ReadAll(empty, "empty.bin");
  ASSERT_EQ(read.members.size(), 1u);
  EXPECT_TRUE(read.members[0].second.empty());
}

namespace hostile {

uint32_t Le32(const Bytes& b, size_t at) {
  return static_cast<uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16) |
         static_cast<uint32_t>(b[at + 3]) << 24;
}

Bytes Compressed(int filter, const Bytes& data) {
  return Written({"lone", ARCHIVE_FORMAT_RAW, filter}, {{"data", data}});
}

Bytes Tar(const Members& members) {
  return Written({"tar", ARCHIVE_FORMAT_TAR_USTAR, ARCHIVE_FILTER_NONE}, members);
}

// The tar's second member header with a checksum that fails.
Bytes WithBadSecondHeader(Bytes tar, size_t first_size) {
  const size_t second = 512 + (first_size + 511) / 512 * 512;
  tar[second + 148] = tar[second + 148] == '7' ? '6' : '7';
  return tar;
}

Bytes Flipped(Bytes b, size_t from_end) {
  b[b.size() - from_end] ^= 1;
  return b;
}

Bytes Cut(Bytes b) {
  b.resize(b.size() / 2);
  return b;
}

Bytes Concatenated(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Damage is a failure with libarchive's (or zlib's) account of it: in a
// member header (the members before it stay, and libarchive finds those
// after it), in a gzip trailer (the CRC-32 and the length, which libarchive
// does not check: the bytes are scanned and the damage reported after
// them), in an archive cut short, a zip whose directory lies outside the
// file. Each kind whose own header checks out is that kind, however little
// of it follows; a file that merely begins with a few bytes of a marker
// stays a plain file.
TEST(HostileArchive, DamageIsReportedAndLookAlikesStayPlainFiles) {
  const Bytes a = Module("First"), b = Module("Second"), c = Module("Third");
  const Bytes tar = Tar({{"a.mod", a}, {"b.mod", b}, {"c.mod", c}});
  const Bytes bad_tar = WithBadSecondHeader(tar, a.size());
  // The central directory's entry of a.mod places its local header past the file.
  Bytes lying_zip = Written(kZip, {{"a.mod", a}, {"b.mod", b}});
  const size_t end_record = lying_zip.size() - 22;
  const size_t directory = Le32(lying_zip, end_record + 16);
  ASSERT_EQ(Le32(lying_zip, directory), 0x02014B50u);
  lying_zip[directory + 42 + 3] = 0x7F;
  std::mt19937 rng(11);
  Bytes noise(3000);
  for (auto& byte : noise) byte = static_cast<uint8_t>(rng());
  const auto behind = [&](std::string_view marker) {
    return Concatenated(Bytes(marker.begin(), marker.end()), noise);
  };
  struct Case {
    std::string label;
    Bytes bytes;
    std::vector<std::string> members;  // their names
    std::string error;                 // how the archive's account begins ("" for none)
    std::vector<std::string> damaged = {};
    bool skipped_failed = false;  // a member failed to unpack
    bool is_archive = true;
  };
  const Case cases[] = {
      {"tar, second header damaged", bad_tar, {"a.mod", "c.mod"},
       "damaged after member 1: Damaged tar archive"},
      {"tar.gz, second header damaged", Compressed(ARCHIVE_FILTER_GZIP, bad_tar),
       {"a.mod", "c.mod"}, "damaged after member 1: Damaged tar archive"},
      {"tar.gz, CRC-32 trailer wrong", Flipped(Compressed(ARCHIVE_FILTER_GZIP, tar), 8),
       {"a.mod", "b.mod", "c.mod"}, "damaged after member 3: gzip: incorrect data check"},
      {"tar.gz, length trailer wrong", Flipped(Compressed(ARCHIVE_FILTER_GZIP, tar), 2),
       {"a.mod", "b.mod", "c.mod"}, "damaged after member 3: gzip: incorrect length check"},
      {"gz, CRC-32 trailer wrong", Flipped(Compressed(ARCHIVE_FILTER_GZIP, a), 5),
       {"song.mod"}, "", {"song.mod: gzip: incorrect data check"}},
      {"two gzip members, the second's trailer wrong",
       Concatenated(Compressed(ARCHIVE_FILTER_GZIP, a),
                    Flipped(Compressed(ARCHIVE_FILTER_GZIP, b), 7)),
       {"song.mod"}, "", {"song.mod: gzip: incorrect data check"}},
      {"gz with bytes after it that begin no member",
       Concatenated(Compressed(ARCHIVE_FILTER_GZIP, a), Bytes(700, 0)), {"song.mod"}, ""},
      {"zip whose directory places a member past the file", lying_zip, {"b.mod"},
       "damaged after member 1: "},
      {"tar cut short", Cut(tar), {"a.mod"}, "", {}, true},
      {"gzip magic without the deflate method", behind("\x1F\x8B\x07"), {}, "", {}, false, false},
      {"bzip2 magic, no block", behind("BZh9"), {}, "", {}, false, false},
      {"7z signature, start header CRC wrong", behind("7z\xBC\xAF\x27\x1C"), {}, "", {}, false,
       false},
      {"xz magic, flags CRC wrong", behind(std::string_view("\xFD" "7zXZ\0\0\0\0\0\0\0", 12)), {},
       "", {}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Read read = ReadAll(c.bytes, "song.mod.gz");
    EXPECT_EQ(read.result.is_archive, c.is_archive);
    std::vector<std::string> names;
    for (const auto& m : read.members) names.push_back(m.first);
    EXPECT_EQ(names, c.members);
    if (c.error.empty()) {
      EXPECT_EQ(read.result.error, "");
    } else {
      EXPECT_EQ(read.result.error.rfind(c.error, 0), 0u) << read.result.error;
    }
    EXPECT_EQ(read.damage, c.damaged);
    EXPECT_EQ(!read.skipped.empty() && read.skipped[0][0] == '!', c.skipped_failed);
  }
  // Small files of each compression cut short, and a 7z: each is damage,
  // by the archive's account or its one member's failure.
  const Bytes content = Concatenated(a, noise);
  for (const int filter : {ARCHIVE_FILTER_GZIP, ARCHIVE_FILTER_BZIP2, ARCHIVE_FILTER_XZ,
                           ARCHIVE_FILTER_LZMA, ARCHIVE_FILTER_ZSTD}) {
    SCOPED_TRACE(filter);
    const Read read = ReadAll(Cut(Compressed(filter, content)), "song.mod.x");
    EXPECT_TRUE(read.members.empty());
    EXPECT_TRUE(!read.result.error.empty() || (!read.skipped.empty() && read.skipped[0][0] == '!'))
        << read.result.error;
  }
  const Read seven = ReadAll(
      Cut(Written({"7z", ARCHIVE_FORMAT_7ZIP, ARCHIVE_FILTER_NONE}, {{"a.mod", content}})), "a.7z");
  EXPECT_TRUE(!seven.result.error.empty() || (!seven.skipped.empty() && seven.skipped[0][0] == '!'));
}

// A compression layer comes off first: its content is an archive only when
// it begins with a whole header of one (a tar's checksum and magic), else
// one member, whatever its first bytes (a disk image starts with zeros,
// which libarchive took for an empty tar).
TEST(HostileArchive, CompressedContentIsOneMemberUnlessAnArchiveHeaderChecksOut) {
  const Bytes song = Module("Deep inside");
  Bytes image(4096, 0);
  image.insert(image.end(), song.begin(), song.end());
  image.resize(image.size() + 1000, 0);
  Bytes v7_tar = Tar({{"song.mod", song}});  // as the oldest tars: no magic, checksum fixed
  std::fill(v7_tar.begin() + 257, v7_tar.begin() + 265, 0);
  unsigned sum = 8 * ' ';
  for (size_t i = 0; i < 512; ++i) sum += i >= 148 && i < 156 ? 0 : v7_tar[i];
  std::snprintf(reinterpret_cast<char*>(v7_tar.data()) + 148, 8, "%06o", sum);
  for (const int filter : {ARCHIVE_FILTER_GZIP, ARCHIVE_FILTER_BZIP2, ARCHIVE_FILTER_XZ,
                           ARCHIVE_FILTER_LZMA, ARCHIVE_FILTER_ZSTD, ARCHIVE_FILTER_COMPRESS}) {
    SCOPED_TRACE(filter);
    for (const Bytes& content : {image, Bytes(512, 0), v7_tar}) {
      const Read read = ReadAll(Compressed(filter, content), "disk.img.gz");
      ASSERT_EQ(read.members.size(), 1u);
      EXPECT_EQ(read.members[0].first, "disk.img");
      EXPECT_TRUE(read.members[0].second == content);
      EXPECT_EQ(read.result.error, "");
    }
    const Read tar = ReadAll(Compressed(filter, Tar({{"song.mod", song}})), "a.tar.gz");
    ASSERT_EQ(tar.members.size(), 1u);
    EXPECT_EQ(tar.members[0].first, "song.mod");
  }
}

Bytes Zeros(size_t n) { return Bytes(n, 0); }

// The bomb limits over everything an archive inflates: the bytes of the
// members it skips count (three bombs in a row are three bombs, and the
// module after them is still found), and so do the members of archives
// inside it (each level under the ratio, together far past it).
TEST(HostileArchive, BombsCountWhatTheySkipAndWhatTheArchivesInsideThemInflate) {
  const Bytes song = Module("After the bombs");
  ArchiveLimits limits;
  limits.bomb_floor = 1 << 20;
  // gzip packs zero bytes about 1030 to 1: under the members' own share of
  // the file, each zero member after the first would stay under 600.
  limits.max_ratio = 600;
  Read read = ReadAll(Written(kTarGz, {{"z0.img", Zeros(8 << 20)},
                                       {"z1.img", Zeros(8 << 20)},
                                       {"z2.img", Zeros(8 << 20)},
                                       {"after.mod", song}}),
                      "a.tar.gz", limits);
  ASSERT_EQ(read.skipped.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(read.skipped[i].rfind("z" + std::to_string(i) + ".img: a decompression bomb (", 0),
              0u)
        << read.skipped[i];
  }
  ASSERT_EQ(read.members.size(), 1u);
  EXPECT_TRUE(read.members[0].second == song);

  // A zip's reader seeks past a member it skips: its packed bytes are in how
  // far the zip is read, and what its header gives counts as inflated, or
  // the zero members after it (under 600 to 1 against the file so far)
  // would be unpacked.
  read = ReadAll(Written(kZip, {{"z0.img", Zeros(16 << 20)},
                                {"z1.img", Zeros(16 << 20)},
                                {"after.mod", song}}),
                 "a.zip", limits);
  ASSERT_EQ(read.skipped.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(read.skipped[i].rfind("z" + std::to_string(i) + ".img: a decompression bomb (", 0),
              0u)
        << read.skipped[i];
  }
  ASSERT_EQ(read.members.size(), 1u);
  EXPECT_TRUE(read.members[0].second == song);

  // Past its stop an archive is read no further.
  limits.bomb_stop = 20 << 20;
  read = ReadAll(Written(kTarGz, {{"z0.img", Zeros(8 << 20)},
                                  {"z1.img", Zeros(8 << 20)},
                                  {"z2.img", Zeros(8 << 20)},
                                  {"after.mod", song}}),
                 "a.tar.gz", limits);
  ASSERT_EQ(read.skipped.size(), 4u);
  EXPECT_EQ(read.skipped[3].rfind(": the rest not unpacked: a decompression bomb (", 0), 0u)
      << read.skipped[3];
  EXPECT_TRUE(read.members.empty());

  // Gzip files of 4 MiB of zero bytes, each under 1100 to 1, in a tar.xz
  // that packs their likeness to almost nothing: each inner archive read
  // with the outer one's inflation as its own outer limit. Once the outer
  // archive is a bomb, its members are skipped too.
  limits = ArchiveLimits{};
  limits.bomb_floor = 1 << 20;
  limits.max_ratio = 1100;
  const Bytes inner = Compressed(ARCHIVE_FILTER_GZIP, Zeros(4 << 20));
  Members gzips;
  for (int i = 0; i < 6; ++i) gzips.push_back({"z" + std::to_string(i) + ".gz", inner});
  const Bytes outer = Written(kTarXz, gzips);
  TempDir dir;
  WriteBytes(dir.File("outer"), outer);
  const int fd = ::open(dir.File("outer").c_str(), O_RDONLY | O_CLOEXEC);
  ArchiveReader reader(fd, std::ssize(outer), "outer.tar.xz", limits);
  std::vector<std::string> inner_skips;
  int64_t inner_bytes = 0;
  ArchiveEvents events;
  events.in_memory = true;
  events.member = [&](const ArchiveMember& m) {
    ArchiveLimits nested = limits;
    nested.outer = &reader.inflation();
    ArchiveReader in(m.memory, m.name, nested);
    ArchiveEvents inner_events;
    inner_events.member = [&](const ArchiveMember& im) { inner_bytes += im.size; };
    inner_events.skipped = [&](const std::string&, const std::string& why, bool) {
      inner_skips.push_back(why);
    };
    EXPECT_EQ(in.Deliver(inner_events), "");
  };
  std::vector<std::string> outer_skips;
  events.skipped = [&](const std::string&, const std::string& why, bool) {
    outer_skips.push_back(why);
  };
  EXPECT_EQ(reader.Deliver(events), "");
  ::close(fd);
  EXPECT_GE(inner_skips.size() + outer_skips.size(), 5u);
  EXPECT_FALSE(inner_skips.empty());
  for (const auto& why : inner_skips) {
    EXPECT_NE(why.find("in the archive it lies in"), std::string::npos) << why;
  }
  for (const auto& why : outer_skips) {
    EXPECT_EQ(why.rfind("a decompression bomb", 0), 0u) << why;
  }
  EXPECT_LE(inner_bytes, 4 << 20);
}

// The run's temporary files are limited in what they hold at once and in
// what is written to them in all: a member past either is skipped.
TEST(HostileArchive, TheRunsTemporaryFilesAreLimited) {
  std::mt19937 rng(13);
  Members members;
  for (int i = 0; i < 4; ++i) {
    Bytes noise(300000);
    for (auto& byte : noise) byte = static_cast<uint8_t>(rng());
    members.push_back({"n" + std::to_string(i), noise});
  }
  members.push_back({"song.mod", Module("Small")});
  const Bytes tgz = Written(kTarGz, members);
  ArchiveLimits limits;
  limits.memory = 100000;
  limits.thread_from = INT64_MAX;
  limits.ahead_on_disk = 1;  // one member ahead at a time
  {
    TempUse use;
    limits.temp_use = &use;
    limits.max_temp_written = 700000;
    const Read read = ReadOnce(tgz, "a.tgz", limits);
    ASSERT_EQ(read.members.size(), 3u);
    EXPECT_EQ(read.members[2].first, "song.mod");
    ASSERT_EQ(read.skipped.size(), 2u);
    EXPECT_EQ(read.skipped[0],
              "n2: the run's temporary files would pass 700000 bytes written") << read.skipped[0];
    EXPECT_EQ(use.held, 0);
  }
  {
    TempUse use;
    use.held = 200000;  // another archive's members
    limits.temp_use = &use;
    limits.max_temp_written = INT64_MAX;
    limits.max_temp_held = 400000;
    const Read read = ReadOnce(tgz, "a.tgz", limits);
    ASSERT_EQ(read.skipped.size(), 4u);
    EXPECT_EQ(read.skipped[0], "n0: the temporary files would hold more than 400000 bytes at once");
    ASSERT_EQ(read.members.size(), 1u);
    EXPECT_EQ(use.held, 200000);
  }
}

}  // namespace hostile

}  // namespace
}  // namespace sonarex::archives
