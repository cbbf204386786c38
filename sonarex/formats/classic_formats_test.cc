// The checks of MOD, STM, S3M, 669, MTM and FAR: exact lengths, titles,
// truncation and the reasons for rejected finds.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "formats/registry.h"
#include "modgen/modgen.h"

#ifdef SONAREX_HAVE_OPENMPT
#include <libopenmpt/libopenmpt.hpp>
#endif

namespace sonarex::formats {
namespace {

using Bytes = std::vector<uint8_t>;

ReadAtFn ReaderOf(const Bytes& bytes) {
  return [&bytes](int64_t offset, std::span<uint8_t> out) {
    for (size_t i = 0; i < out.size(); ++i) {
      const uint64_t at = static_cast<uint64_t>(offset) + i;
      out[i] = at < bytes.size() ? bytes[at] : 0;
    }
    return true;
  };
}

// An ID of the registry with its format.
struct ModuleId {
  const Format* format;
  const Id* id;
  std::string_view bytes;
  int offset;
};

// The IDs of the six formats described here, in registry order.
std::vector<ModuleId> ModuleIds() {
  std::vector<ModuleId> ids;
  for (const Format* format : {&Mod(), &Stm(), &S3m(), &Composer669(), &Mtm(), &Far()}) {
    for (const Id& id : format->ids) ids.push_back({format, &id, id.bytes, id.offset});
  }
  return ids;
}

ModuleId IdOf(std::string_view bytes) {
  for (const ModuleId id : ModuleIds()) {
    if (id.bytes == bytes) return id;
  }
  throw std::invalid_argument("no such ID");
}

formats::Check CheckModule(const ModuleId id, int64_t start, int64_t file_size,
                           const ReadAtFn& read) {
  return id.format->check(*id.id, start, file_size, read);
}

formats::Check Check(const ModuleId id, const Bytes& file, int64_t start = 0) {
  return CheckModule(id, start, static_cast<int64_t>(file.size()), ReaderOf(file));
}

Bytes Build(const ModuleId id, const modgen::ModuleOptions& o) {
  return modgen::BuildCarrying(id.bytes, o);
}

// Size of the header of a generated module: what must be in the file.
int64_t HeaderSize(const Format* format, const modgen::ModuleOptions& o) {
  if (format == &Mod()) return 1084;
  if (format == &Stm()) return 1168;
  if (format == &S3m()) return 96 + (o.patterns + 2) / 2 * 2 + 2 * (o.samples + o.patterns);
  if (format == &Composer669()) return 497 + 25 * o.samples;
  if (format == &Mtm()) return 66 + 37 * o.samples + 128;
  return 98 + 771;
}

Bytes RandomBytes(size_t n, uint64_t seed) {
  std::mt19937_64 random(seed);
  Bytes bytes(n);
  for (auto& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

const modgen::ModuleOptions kSmall{"Small", 1, 1, 64};
const modgen::ModuleOptions kLarger{"A larger one", 5, 4, 3000};

TEST(CheckModuleTest, ModuleCutAfterItsHeaderIsTruncated) {
  for (const ModuleId& id : {IdOf("M.K."), IdOf("FLT8"), IdOf("6CHN"), IdOf("!Scream!"),
                             IdOf("SCRM"), IdOf("if"), IdOf("MTM"), IdOf("FAR\xFE")}) {
    const Bytes module = Build(id, kLarger);
    const auto full = static_cast<int64_t>(module.size());
    const int64_t header = HeaderSize(id.format, kLarger);
    for (int64_t cut : {full - 1, (header + full) / 2, header + 1, header}) {
      SCOPED_TRACE(std::string(id.bytes) + " cut at " + std::to_string(cut));
      const Bytes file(module.begin(), module.begin() + cut);
      const formats::Check check = Check(id, file);
      EXPECT_TRUE(check.valid) << check.reason;
      EXPECT_TRUE(check.truncated);
      EXPECT_GT(check.length, cut);
      // Past a cut-off S3M instrument header or FAR sample header, what the
      // rest of the module holds is unknown: the length counts the parts
      // before it. The S3M's instrument headers follow its header; the
      // FAR's sample headers follow its patterns.
      const bool known =
          cut == full - 1 || (id.format != &Far() && (id.format != &S3m() || cut > header + 1));
      if (known) {
        EXPECT_EQ(check.length, full);
      }
    }
    SCOPED_TRACE(std::string(id.bytes) + " cut inside the header");
    const formats::Check cut = Check(id, Bytes(module.begin(), module.begin() + header - 1));
    EXPECT_FALSE(cut.valid);
    EXPECT_EQ(cut.reason, "header cut off by the end of the file");
    EXPECT_EQ(cut.length, -1);
  }
}

void PutU16le(Bytes& b, size_t at, unsigned v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void PutU32le(Bytes& b, size_t at, uint32_t v) {
  PutU16le(b, at, v & 0xFFFF);
  PutU16le(b, at + 2, v >> 16);
}
void PutU16be(Bytes& b, size_t at, unsigned v) {
  b[at] = static_cast<uint8_t>(v >> 8);
  b[at + 1] = static_cast<uint8_t>(v);
}
// Offset of the S3M part that parapointer `i` (instruments first) points at.
size_t S3mPart(const Bytes& b, int i) {
  const size_t pointers = 96 + (b[32] | b[33] << 8);
  return 16 * size_t{b[pointers + 2 * i] | static_cast<unsigned>(b[pointers + 2 * i + 1]) << 8};
}

// One field just out of range is rejected with its value; the same field at
// the end of its range still passes.
TEST(CheckModuleTest, NearMissesAreRejectedWithTheirReason) {
  struct Case {
    std::string_view id;
    std::function<void(Bytes&)> patch;
    std::string reason;  // empty: still valid
  };
  const modgen::ModuleOptions o{"near", 2, 3, 200};  // 3 samples, 2 patterns
  const size_t mtm_orders = 66 + 37 * 3;
  const size_t far_sample = 869 + 2 * 4098 + 8;  // the first sample's header
  const std::vector<Case> cases = {
      {"M.K.", [](Bytes& b) { b[950] = 0; }, "song length 0 (1-128)"},
      {"M.K.", [](Bytes& b) { b[950] = 129; }, "song length 129 (1-128)"},
      {"M.K.", [](Bytes& b) { b[950] = 128; }, ""},
      {"M.K.", [](Bytes& b) { b[952 + 100] = 128; }, "order 100 pattern 128 (0-127)"},
      {"M.K.", [](Bytes& b) { b[20 + 25] = 65; }, "sample 1 volume 65 (0-64)"},
      {"M.K.", [](Bytes& b) { b[20 + 25] = 64; }, ""},
      // Samples of 100 words: the loop may end at twice the length, one word more.
      {"M.K.", [](Bytes& b) { PutU16be(b, 20 + 26, 100), PutU16be(b, 20 + 28, 102); },
       "sample 1 loop end 202 past its length 100 words"},
      {"M.K.", [](Bytes& b) { PutU16be(b, 20 + 26, 100), PutU16be(b, 20 + 28, 101); }, ""},
      {"M.K.", [](Bytes& b) { b[1083] = '?'; }, "no ID at offset 1080"},
      {"!Scream!", [](Bytes& b) { b[28] = 0x1B; }, "byte 28 is 0x1b (0x1a)"},
      {"!Scream!", [](Bytes& b) { b[29] = 1; }, "file type 1 (2)"},
      {"!Scream!", [](Bytes& b) { b[30] = 3; }, "version 3.21 (2.x)"},
      {"!Scream!", [](Bytes& b) { b[33] = 65; }, "65 patterns (0-64)"},
      {"!Scream!", [](Bytes& b) { b[48 + 32 + 22] = 65; }, "sample 2 volume 65 (0-64)"},
      {"!Scream!", [](Bytes& b) { b[1040 + 7] = 255; }, ""},
      {"!Scream!", [](Bytes& b) { PutU16le(b, 48 + 14, (1168 + 2048 - 16) / 16); },
       "sample 1 data at 3200 before the end of the patterns"},
      {"SCRM", [](Bytes& b) { b[29] = 17; }, "file type 17 (16)"},
      {"SCRM", [](Bytes& b) { PutU16le(b, 32, 257); }, "257 orders (0-256)"},
      {"SCRM", [](Bytes& b) { PutU16le(b, 34, 256); }, "256 instruments (0-255)"},
      {"SCRM", [](Bytes& b) { PutU16le(b, 36, 257); }, "257 patterns (0-256)"},
      {"SCRM", [](Bytes& b) { PutU16le(b, 42, 3); }, "sample format 3 (1 or 2)"},
      {"SCRM", [](Bytes& b) { b[S3mPart(b, 1)] = 8; }, "instrument 2 type 8 (0-7)"},
      {"SCRM", [](Bytes& b) { b[S3mPart(b, 1)] = 0; }, ""},
      {"SCRM", [](Bytes& b) { b[S3mPart(b, 1)] = 2; }, "instrument 2 has no SCRI marker"},
      {"SCRM", [](Bytes& b) { b[S3mPart(b, 2) + 79] = 'Z'; }, "instrument 3 has no SCRS marker"},
      {"SCRM", [](Bytes& b) { b[S3mPart(b, 0) + 28] = 65; }, "instrument 1 volume 65 (0-64)"},
      {"SCRM", [](Bytes& b) { b[S3mPart(b, 0) + 30] = 2; }, "instrument 1 packing 2 (0, 1 or 4)"},
      {"SCRM", [](Bytes& b) { PutU16le(b, 96 + 4 + 2, 6); },
       "instrument 2 at 96 inside the header"},
      {"SCRM", [](Bytes& b) { PutU16le(b, 96 + 4 + 6 + 2, 1); },
       "pattern 1 at 16 inside the header"},
      {"SCRM", [](Bytes& b) { PutU16le(b, S3mPart(b, 3), 12355); },
       "pattern 0 length 12355 (2-12354)"},
      {"SCRM", [](Bytes& b) { PutU16le(b, S3mPart(b, 0) + 14, 1); },
       "sample 1 data at 16 inside the header"},
      {"if", [](Bytes& b) { b[110] = 65; }, "65 samples (0-64)"},
      {"if", [](Bytes& b) { b[111] = 129; }, "129 patterns (0-128)"},
      {"if", [](Bytes& b) { b[110] = b[111] = 0; }, "no samples and no patterns"},
      {"if", [](Bytes& b) { b[112] = 128; }, "restart order 128 (0-127)"},
      {"if", [](Bytes& b) { b[113 + 3] = 2; }, "order 3 pattern 2 (2 patterns)"},
      {"if", [](Bytes& b) { b[113 + 3] = 0xFD; }, "order 3 pattern 253 (2 patterns)"},
      {"if", [](Bytes& b) { b[113 + 1] = 0xFE; }, ""},
      {"if", [](Bytes& b) { b[241 + 127] = 16; }, "order 127 tempo 16 (0-15)"},
      {"if", [](Bytes& b) { b[241 + 127] = 15; }, ""},
      {"if", [](Bytes& b) { b[369 + 9] = 64; }, "order 9 break row 64 (0-63)"},
      {"if", [](Bytes& b) { PutU32le(b, 497 + 25 + 21, 201); },
       "sample 2 loop end 201 past its length 200"},
      {"if", [](Bytes& b) { PutU32le(b, 497 + 25 + 21, 0xFFFFF); }, ""},
      {"if", [](Bytes& b) { PutU32le(b, 497 + 13, 0x100000); },
       "sample 1 length 1048576 (0-1048575)"},
      {"MTM", [](Bytes& b) { b[3] = 0x20; }, "version 2.0 (1.x)"},
      {"MTM", [](Bytes& b) { PutU16le(b, 24, 4097); }, "4097 tracks (0-4096)"},
      {"MTM", [](Bytes& b) { b[26] = 128; }, "last pattern 128 (0-127)"},
      {"MTM", [](Bytes& b) { b[27] = 128; }, "last order 128 (0-127)"},
      {"MTM", [](Bytes& b) { b[30] = 65; }, "65 samples (0-64)"},
      {"MTM", [](Bytes& b) { b[32] = 0; }, "0 rows per track (1-64)"},
      {"MTM", [](Bytes& b) { b[32] = 65; }, "65 rows per track (1-64)"},
      {"MTM", [](Bytes& b) { b[33] = 0; }, "0 channels (1-32)"},
      {"MTM", [](Bytes& b) { b[33] = 33; }, "33 channels (1-32)"},
      {"MTM", [](Bytes& b) { b[34 + 31] = 16; }, "channel 32 panning 16 (0-15)"},
      {"MTM", [](Bytes& b) { b[66 + 37 * 2 + 35] = 65; }, "sample 3 volume 65 (0-64)"},
      {"MTM", [=](Bytes& b) { b[mtm_orders + 1] = 2; }, "order 1 pattern 2 (2 patterns)"},
      {"MTM", [=](Bytes& b) { b[mtm_orders + 2] = 2; }, ""},  // past the last order
      {"MTM", [=](Bytes& b) { PutU16le(b, mtm_orders + 128 + 8 * 192 + 64 + 2, 9); },
       "pattern 1 channel 2 track 9 (0-8)"},
      {"FAR\xFE", [](Bytes& b) { b[46] = 0; }, "byte 46 is 0x00 (0x1a)"},
      {"FAR\xFE", [](Bytes& b) { b[49] = 0x11; }, "version 1.1 (1.0)"},
      {"FAR\xFE", [](Bytes& b) { b[50 + 15] = 2; }, "channel 16 on/off byte 2 (0 or 1)"},
      {"FAR\xFE", [](Bytes& b) { b[76] = 16; }, "channel 1 panning 16 (0-15)"},
      {"FAR\xFE", [](Bytes& b) { PutU16le(b, 47, 868); }, "header length 868 (at least 869)"},
      {"FAR\xFE", [](Bytes& b) { PutU16le(b, 98 + 259 + 2, 4097); },
       "pattern 1 size 4097 (2 + 64 x 1-256 rows)"},
      {"FAR\xFE", [=](Bytes& b) { b[far_sample + 46] = 2; }, "sample 1 type 2 (0 or 1)"},
  };
  for (const Case& c : cases) {
    const ModuleId id = IdOf(c.id);
    Bytes module = Build(id, o);
    c.patch(module);
    const formats::Check check = Check(id, module);
    SCOPED_TRACE(std::string(c.id) + " " + c.reason);
    EXPECT_EQ(check.reason, c.reason);
    EXPECT_EQ(check.valid, c.reason.empty());
  }
}

// What the trackers wrote and their players read, though no tracker's
// documentation allows it, is found; the same change one step further, where
// no player could make sense of it, is still turned down.
TEST(CheckModuleTest, TrackerQuirksPassTheirLookAlikesDoNot) {
  struct Case {
    std::string_view id;
    std::string what;
    std::function<void(Bytes&)> quirk;
    std::function<void(Bytes&)> look_alike;
    std::string reason;  // of the look-alike
  };
  const modgen::ModuleOptions o{"quirks", 2, 3, 200};  // 3 samples, 2 patterns
  const size_t far_sample = 869 + 2 * 4098 + 8;        // the first sample's header
  auto mod_sample = [](int s) { return size_t{20} + 30 * size_t(s - 1); };
  const std::vector<Case> cases = {
      {"M.K.", "finetune bytes with the high nibble set",
       [&](Bytes& b) { b[mod_sample(1) + 24] = 0x1F, b[mod_sample(2) + 24] = 0xF0; },
       // Text where the sample headers are: its letters are no volumes.
       [&](Bytes& b) {
         for (size_t i = mod_sample(1); i < mod_sample(4); ++i) b[i] = "finetune text "[i % 14];
       },
       "sample 1 volume 101 (0-64)"},
      {"M.K.", "an empty sample with its loop fields set",
       [&](Bytes& b) { PutU16be(b, mod_sample(31) + 26, 16), PutU16be(b, mod_sample(31) + 28, 32); },
       [&](Bytes& b) {
         PutU16be(b, mod_sample(31) + 22, 1);
         PutU16be(b, mod_sample(31) + 26, 16), PutU16be(b, mod_sample(31) + 28, 32);
         b.insert(b.end(), 2, 0);
       },
       "sample 31 loop end 48 past its length 1 words"},
      {"FAR\xFE", "loop modes 4 and 12",
       [=](Bytes& b) { b[far_sample + 47] = 4, b[far_sample + 48 + 200 + 47] = 12; },
       [=](Bytes& b) { b[far_sample + 47] = 9; }, "sample 1 loop mode 9 (0, 4, 8 or 12)"},
      {"FAR\xFE", "", [](Bytes&) {}, [=](Bytes& b) { b[far_sample + 47] = 16; },
       "sample 1 loop mode 16 (0, 4, 8 or 12)"},
      {"!Scream!", "orders past the pattern count",
       [](Bytes& b) { b[1040 + 1] = 2, b[1040 + 7] = 63; },
       [](Bytes& b) { b[1040 + 7] = 64; }, "order 7 pattern 64 (0-63 or the end marker)"},
      {"!Scream!", "", [](Bytes&) {}, [](Bytes& b) { b[1040 + 7] = 98; },
       "order 7 pattern 98 (0-63 or the end marker)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " " + c.what);
    const ModuleId id = IdOf(c.id);
    Bytes quirk = Build(id, o);
    c.quirk(quirk);
    const formats::Check found = Check(id, quirk);
    EXPECT_TRUE(found.valid) << found.reason;
    EXPECT_EQ(found.length, static_cast<int64_t>(quirk.size()));
#ifdef SONAREX_HAVE_OPENMPT
    std::ostringstream log;
    EXPECT_GT(openmpt::module(quirk, log).get_duration_seconds(), 1.0);
#endif
    Bytes look_alike = Build(id, o);
    c.look_alike(look_alike);
    const formats::Check rejected = Check(id, look_alike);
    EXPECT_FALSE(rejected.valid);
    EXPECT_EQ(rejected.reason, c.reason);
  }
}

// Layouts that the generated modules do not have by themselves: the length
// follows the parts that the header points at or counts.
TEST(CheckModuleTest, LengthReachesTheFurthestPart) {
  struct Case {
    std::string_view id;
    std::string what;
    std::function<int64_t(Bytes&)> change;  // returns the expected length
  };
  const modgen::ModuleOptions o{"parts", 2, 3, 200};
  auto s3m_flags = [](int flags, int64_t factor) {
    return [=](Bytes& b) {
      const size_t last = S3mPart(b, 2);  // its data comes last
      b[last + 31] = static_cast<uint8_t>(flags);
      const int64_t data_at = 16 * int64_t{b[last + 14] | b[last + 15] << 8};
      return data_at + 200 * factor;
    };
  };
  const std::vector<Case> cases = {
      {"SCRM", "16-bit sample", s3m_flags(4, 2)},
      {"SCRM", "stereo sample", s3m_flags(2, 2)},
      {"SCRM", "16-bit stereo sample", s3m_flags(6, 4)},
      {"SCRM", "no samples: the last pattern ends it, its length word counts itself",
       [](Bytes& b) {
         for (int i = 0; i < 3; ++i) b[S3mPart(b, i)] = 0;
         const size_t last = S3mPart(b, 4);
         return static_cast<int64_t>(last + (b[last] | b[last + 1] << 8));
       }},
      {"!Scream!", "first sample placed last",
       [](Bytes& b) {
         const size_t at = (b.size() + 15) / 16 * 16 + 32;
         PutU16le(b, 48 + 14, static_cast<unsigned>(at / 16));
         return static_cast<int64_t>(at + 200);
       }},
      {"MTM", "a comment before the samples",
       [](Bytes& b) {
         b.insert(b.end() - 3 * 200, 77, 'c');
         PutU16le(b, 28, 77);
         return static_cast<int64_t>(b.size());
       }},
      {"FAR\xFE", "a song text in the header",
       [](Bytes& b) {
         b.insert(b.begin() + 98, 13, 't');
         PutU16le(b, 96, 13);
         PutU16le(b, 47, 869 + 13);
         return static_cast<int64_t>(b.size());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id) + ": " + c.what);
    const ModuleId id = IdOf(c.id);
    Bytes module = Build(id, o);
    const int64_t expected = c.change(module);
    module.resize(std::max<size_t>(module.size(), static_cast<size_t>(expected)), 0x11);
    const formats::Check check = Check(id, module);
    EXPECT_TRUE(check.valid) << check.reason;
    EXPECT_EQ(check.length, expected);
  }
}

TEST(CheckModuleTest, FindsThatCannotBeModules) {
  const ModuleId mk = IdOf("M.K.");
  const Bytes module = Build(mk, kSmall);
  EXPECT_EQ(Check(mk, module, -1000).reason, "starts 1000 bytes before the file");
  EXPECT_FALSE(Check(mk, module, -1).valid);
  const formats::Check past = Check(mk, module, static_cast<int64_t>(module.size()) + 5);
  EXPECT_EQ(past.reason, "header cut off by the end of the file");
  EXPECT_EQ(past.title, "");

  // A failed read, at the first read or at a later one (an S3M's
  // instruments), is reported as such.
  const ModuleId scrm = IdOf("SCRM");
  const Bytes s3m = Build(scrm, kLarger);
  for (int fail_at : {0, 1, 2, 3}) {
    int reads = 0;
    const ReadAtFn failing = [&](int64_t offset, std::span<uint8_t> out) {
      return reads++ < fail_at && ReaderOf(s3m)(offset, out);
    };
    const formats::Check check = CheckModule(scrm, 0, static_cast<int64_t>(s3m.size()), failing);
    EXPECT_FALSE(check.valid);
    EXPECT_EQ(check.reason, "read failed") << fail_at;
  }
}

// The IDs occur by chance in any data: on random bytes no find passes,
// while the modules among them pass with their exact lengths.
TEST(CheckModuleTest, RandomBytesPassNothingButTheModulesInThem) {
  Bytes file = RandomBytes(16 << 20, 20261221);
  std::map<int64_t, int64_t> planted;  // start -> length
  int64_t at = 2 << 20;
  for (const ModuleId& id : {IdOf("M.K."), IdOf("BMOD2STM"), IdOf("SCRM"), IdOf("JN"), IdOf("MTM"),
                             IdOf("FAR\xFE"), IdOf("16CH")}) {
    const Bytes module = Build(id, kLarger);
    std::copy(module.begin(), module.end(), file.begin() + at);
    planted[at] = static_cast<int64_t>(module.size());
    at += 2 << 20;
  }
  std::map<std::string, int> finds;
  std::map<int64_t, int64_t> passed;
  for (const ModuleId id : ModuleIds()) {
    const uint8_t* from = file.data();
    const uint8_t* const end = file.data() + file.size();
    while ((from = static_cast<const uint8_t*>(::memmem(from, static_cast<size_t>(end - from),
                                                        id.bytes.data(), id.bytes.size())))) {
      const int64_t start = (from - file.data()) - id.offset;
      const formats::Check check = Check(id, file, start);
      ++finds[std::string(id.bytes)];
      if (check.valid) passed[start] = check.length;
      ++from;
    }
  }
  EXPECT_EQ(passed, planted);
  EXPECT_GT(finds["if"], 200);  // about 13,000 per GiB
  EXPECT_GT(finds["JN"], 200);
}

// Each module, cut from its surroundings at its computed length, loads in a
// player as its format, with the channels its ID stands for and all its
// patterns.
TEST(CheckModuleTest, ModuleCutAtItsLengthLoadsInAPlayer) {
#ifndef SONAREX_HAVE_OPENMPT
  GTEST_SKIP() << "libopenmpt is not installed (Debian package libopenmpt-dev)";
#else
  for (const ModuleId id : ModuleIds()) {
    SCOPED_TRACE(std::string(id.bytes));
    const Bytes module = Build(id, kLarger);
    Bytes file = RandomBytes(2000, 7);
    file.insert(file.end(), module.begin(), module.end());
    const Bytes tail = RandomBytes(5000, 8);
    file.insert(file.end(), tail.begin(), tail.end());
    const formats::Check check = Check(id, file, 2000);
    ASSERT_TRUE(check.valid) << check.reason;
    const Bytes cut(file.begin() + 2000, file.begin() + 2000 + check.length);
    std::ostringstream log;
    openmpt::module player(cut, log);
    std::string type(id.format->type);
    for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(player.get_metadata("type"), type);
    if (id.format == &Mod()) {
      EXPECT_EQ(player.get_num_channels(), id.id->variant);
    }
    EXPECT_EQ(player.get_num_patterns(), kLarger.patterns);
    EXPECT_GT(player.get_duration_seconds(), 1.0);
  }
#endif
}

}  // namespace
}  // namespace sonarex::formats
