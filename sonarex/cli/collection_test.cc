// Folders and archives: the walk, the members of every archive kind, the
// limits that keep memory and disk bounded, and the command line over a
// whole collection.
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

#include "cli/archive.h"
#include "cli/testing/run_sonarex.h"
#include "cli/walk.h"
#include "files/cores.h"
#include "modgen/modgen.h"
#include "scan/testing/temp_dir.h"

namespace sonarex::cli {
namespace {

namespace fs = std::filesystem;
using sonarex::testing::Outcome;
using sonarex::testing::ReadBytes;
using sonarex::testing::Sonarex;
using sonarex::testing::TempDir;
using sonarex::testing::WriteBytes;
using Bytes = std::vector<uint8_t>;

Bytes Module(const std::string& title) {
  modgen::ModuleOptions o;
  o.title = title;
  return modgen::BuildMod(o);
}

void Put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
void PutText(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }

uint32_t Crc32(const uint8_t* p, size_t n) {
  uint32_t crc = 0xFFFFFFFF;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
  }
  return ~crc;
}

uint16_t Crc16(const Bytes& b) {
  uint16_t crc = 0;
  for (uint8_t byte : b) {
    crc ^= byte;
    for (int k = 0; k < 8; ++k)
      crc = static_cast<uint16_t>((crc >> 1) ^ (0xA001 & (0 - (crc & 1))));
  }
  return crc;
}

constexpr uint16_t kDosDate = (20 << 9) | (1 << 5) | 1;  // 2000-01-01

// libarchive reads these three kinds but cannot write them: minimal stored
// (uncompressed) archives of one member, laid out by hand.
Bytes Rar(const std::string& name, const Bytes& data) {
  Bytes b = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
  auto block = [&](Bytes head) {  // head from its type byte on
    const uint32_t crc = Crc32(head.data(), head.size()) & 0xFFFF;
    Put16(b, crc);
    b.insert(b.end(), head.begin(), head.end());
  };
  Bytes main = {0x73};
  Put16(main, 0);
  Put16(main, 13);
  Put16(main, 0);
  Put32(main, 0);
  block(main);
  Bytes file = {0x74};
  Put16(file, 0x8000);
  Put16(file, static_cast<uint32_t>(32 + name.size()));
  Put32(file, static_cast<uint32_t>(data.size()));
  Put32(file, static_cast<uint32_t>(data.size()));
  file.push_back(3);  // Unix
  Put32(file, Crc32(data.data(), data.size()));
  Put32(file, uint32_t{kDosDate} << 16);
  file.push_back(20);
  file.push_back(0x30);  // stored
  Put16(file, static_cast<uint32_t>(name.size()));
  Put32(file, 0100644);
  PutText(file, name);
  block(file);
  b.insert(b.end(), data.begin(), data.end());
  Bytes end = {0x7B};
  Put16(end, 0x4000);
  Put16(end, 7);
  block(end);
  return b;
}

Bytes Lha(const std::string& name, const Bytes& data) {
  Bytes h;
  PutText(h, "-lh0-");
  Put32(h, static_cast<uint32_t>(data.size()));
  Put32(h, static_cast<uint32_t>(data.size()));
  Put32(h, uint32_t{kDosDate} << 16);
  h.push_back(0x20);
  h.push_back(0);  // header level
  h.push_back(static_cast<uint8_t>(name.size()));
  PutText(h, name);
  Put16(h, Crc16(data));
  uint8_t sum = 0;
  for (uint8_t byte : h) sum = static_cast<uint8_t>(sum + byte);
  Bytes b = {static_cast<uint8_t>(h.size()), sum};
  b.insert(b.end(), h.begin(), h.end());
  b.insert(b.end(), data.begin(), data.end());
  b.push_back(0);
  return b;
}

Bytes Cab(const std::string& name, const Bytes& data) {
  const uint32_t files_at = 36 + 8;
  const uint32_t data_at = files_at + 16 + static_cast<uint32_t>(name.size()) + 1;
  const uint32_t total = data_at + 8 + static_cast<uint32_t>(data.size());
  Bytes b;
  PutText(b, "MSCF");
  for (uint32_t v : {0u, total, 0u, files_at, 0u}) Put32(b, v);
  b.push_back(3);
  b.push_back(1);
  for (uint32_t v : {1u, 1u, 0u, 0u, 0u}) Put16(b, v);  // folders, files, flags, set, index
  Put32(b, data_at);
  Put16(b, 1);  // one data block
  Put16(b, 0);  // stored
  Put32(b, static_cast<uint32_t>(data.size()));
  Put32(b, 0);
  for (uint32_t v : {0u, uint32_t{kDosDate}, 0u, 0x20u}) Put16(b, v);
  PutText(b, name);
  b.push_back(0);
  Put32(b, 0);  // no checksum
  Put16(b, static_cast<uint32_t>(data.size()));
  Put16(b, static_cast<uint32_t>(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// An archive written by libarchive: `format` an archive_write_set_format_*
// code, `filter` an archive_write_add_filter_* code.
struct Kind {
  const char* label;
  int format;
  int filter;
  const char* options = nullptr;  // archive_write_set_options
};

la_ssize_t Collect(archive*, void* out, const void* data, size_t n) {
  auto* b = static_cast<Bytes*>(out);
  b->insert(b->end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + n);
  return static_cast<la_ssize_t>(n);
}

Bytes Written(const Kind& kind, const std::vector<std::pair<std::string, Bytes>>& members) {
  Bytes out;
  archive* a = archive_write_new();
  EXPECT_EQ(archive_write_set_format(a, kind.format), ARCHIVE_OK) << kind.label;
  if (kind.filter != ARCHIVE_FILTER_NONE) {
    EXPECT_EQ(archive_write_add_filter(a, kind.filter), ARCHIVE_OK) << kind.label;
  }
  if (kind.options != nullptr) {
    EXPECT_EQ(archive_write_set_options(a, kind.options), ARCHIVE_OK) << kind.label;
  }
  archive_write_set_bytes_in_last_block(a, 1);
  archive_write_open(a, &out, nullptr, Collect, nullptr);
  for (const auto& [name, data] : members) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
    EXPECT_EQ(archive_write_header(a, e), ARCHIVE_OK) << kind.label << archive_error_string(a);
    // Large members in pieces, so that a bomb costs no second copy.
    for (size_t at = 0; at < data.size(); at += 1 << 20) {
      archive_write_data(a, data.data() + at, std::min<size_t>(1 << 20, data.size() - at));
    }
    archive_entry_free(e);
  }
  EXPECT_EQ(archive_write_close(a), ARCHIVE_OK) << kind.label << archive_error_string(a);
  archive_write_free(a);
  return out;
}

const Kind kZip{"zip", ARCHIVE_FORMAT_ZIP, ARCHIVE_FILTER_NONE};
const Kind kZipStored{"zip", ARCHIVE_FORMAT_ZIP, ARCHIVE_FILTER_NONE, "zip:compression=store"};
const Kind kTarGz{"tar.gz", ARCHIVE_FORMAT_TAR_PAX_RESTRICTED, ARCHIVE_FILTER_GZIP};
const Kind kTarXz{"tar.xz", ARCHIVE_FORMAT_TAR_PAX_RESTRICTED, ARCHIVE_FILTER_XZ};

struct Read {
  ArchiveResult result;
  std::vector<std::pair<std::string, Bytes>> members;
  std::vector<std::string> skipped;  // "member: why" ("!" before failures)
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
    EXPECT_TRUE(other.members == read.members) << name;
  }
  return read;
}

// An ar archive, the outer layer of a Debian package: a magic line, then per
// member a 60-byte text header and the bytes, padded to an even length.
Bytes Ar(const std::vector<std::pair<std::string, Bytes>>& members) {
  const std::string magic = "!<arch>\n";
  Bytes out(magic.begin(), magic.end());
  for (const auto& [name, data] : members) {
    char header[61];
    std::snprintf(header, sizeof header, "%-16s%-12d%-6d%-6d%-8o%-10zu`\n", (name + "/").c_str(), 0,
                  0, 0, 0100644, data.size());
    out.insert(out.end(), header, header + 60);
    out.insert(out.end(), data.begin(), data.end());
    if (data.size() % 2 != 0) out.push_back('\n');
  }
  return out;
}

// An old binary cpio archive in little-endian order, which libarchive reads
// but no longer writes: 26-byte headers of 16-bit words, names and data
// padded to even lengths, a "TRAILER!!!" entry at the end.
Bytes BinaryCpio(const std::string& name, const Bytes& data) {
  Bytes out;
  const auto word = [&out](size_t v) {
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>(v >> 8 & 0xFF));
  };
  const auto entry = [&](const std::string& n, const Bytes& d, unsigned mode) {
    for (const size_t v : {size_t{070707}, size_t{0}, size_t{1}, size_t{mode}, size_t{0}, size_t{0},
                           size_t{1}, size_t{0}, size_t{0}, size_t{0}}) {
      word(v);  // magic, dev, ino, mode, uid, gid, nlink, rdev, mtime
    }
    word(n.size() + 1);
    word(d.size() >> 16);  // the size's high word first
    word(d.size() & 0xFFFF);
    out.insert(out.end(), n.begin(), n.end());
    out.push_back(0);
    if (out.size() % 2 != 0) out.push_back(0);
    out.insert(out.end(), d.begin(), d.end());
    if (out.size() % 2 != 0) out.push_back(0);
  };
  entry(name, data, 0100644);
  entry("TRAILER!!!", {}, 0);
  return out;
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
  const Kind written[] = {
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
  for (const Kind& k : written) {
    cases.push_back({k.label, Written(k, two), {"music/song.mod", "other.mod"}});
  }
  const Kind lone[] = {{"gz", ARCHIVE_FORMAT_RAW, ARCHIVE_FILTER_GZIP},
                       {"bz2", ARCHIVE_FORMAT_RAW, ARCHIVE_FILTER_BZIP2},
                       {"xz", ARCHIVE_FORMAT_RAW, ARCHIVE_FILTER_XZ},
                       {"zst", ARCHIVE_FORMAT_RAW, ARCHIVE_FILTER_ZSTD},
                       {"lzma", ARCHIVE_FORMAT_RAW, ARCHIVE_FILTER_LZMA}};
  for (const Kind& k : lone) {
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
  for (const Kind& kind : {kTarGz, kZipStored}) {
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

TEST(CollectionCommandLine, ABombIsSkippedByNameAndTheRunGoesOn) {
  TempDir dir;
  WriteBytes(dir.File("b.tar.xz"),
             Written(kTarXz, {{"zeros.img", Bytes(64 << 20, 0)}, {"after.mod", Module("After")}}));
  const Outcome run = Sonarex(dir.path().string(), "--list b.tar.xz");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("sonarex: b.tar.xz:zeros.img: skipped: a decompression bomb ("),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.out.find("\"After\""), std::string::npos) << run.out;
}

// Runs of sonarex on one core while it lives: the one of the cores this
// process may use that comes first.
class OnOneCore {
 public:
  OnOneCore() {
    ::sched_getaffinity(0, sizeof saved_, &saved_);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &saved_)) {
        CPU_SET(cpu, &one);
        break;
      }
    }
    ::sched_setaffinity(0, sizeof one, &one);
  }
  ~OnOneCore() { ::sched_setaffinity(0, sizeof saved_, &saved_); }

 private:
  cpu_set_t saved_{};
};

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
  for (int i = 0; i < 350000; ++i) PutText(ifs, "if ");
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

TEST(CollectionCommandLine, WithoutItsLibrariesArchivesAreScannedAsBytesAndInfoIsRefused) {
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
