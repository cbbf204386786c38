// The round trip of every format of the registry: a module its builder
// writes plays in a module player as the format, and the format's check
// measures it exactly wherever it lies, finds a cut one truncated once its
// header is whole, passes no random bytes around its IDs and reads nothing
// outside a mutated one. (plausible_test.cc holds the cheap pre-tests'.) A registered format
// without a builder or without a case here fails the first test.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "formats/format_testing.h"
#include "formats/mod.h"
#include "formats/registry.h"
#include "formats/xmp_testing.h"
#include "modgen/modgen.h"

namespace sonarex::formats {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr char kTitle[] = "Round trip";
const modgen::ModuleOptions kOptions{kTitle, 2, 3, 600};
// Fewer, shorter parts: a second size of every module.
const modgen::ModuleOptions kSmall{kTitle, 1, 1, 64};

struct RoundTrip {
  const Format& (*format)();
  int index;                   // the ID's place in the format's table, or -1: each ID
  int64_t header_size;         // bytes of the module built with kOptions that a cut one needs
  const char* title = kTitle;  // as the check and the player give it; null: none stored
  // Cuts between two parts where nothing before says more is to come: the
  // module cut there looks whole.
  std::vector<int64_t> (*whole_looking_cuts)(const Bytes& module) = nullptr;
  // A packed format, which libopenmpt does not play: libxmp's name of it (or
  // names, split by "|"), and the module's first byte libxmp reads (past a
  // sign it does not take).
  const char* xmp = nullptr;
  int xmp_from = 0;
  int xmp_samples_early = 0;  // libxmp reads the sample data this many bytes early
  size_t xmp_least_bytes = 0;  // libxmp reads no smaller module of the format
};

// The offset of the MDL chunk `id`: nothing before the sample headers tells
// that samples are to come.
std::vector<int64_t> MdlSampleHeaders(const Bytes& module) {
  size_t at = 5;
  while (at + 6 <= module.size() && std::memcmp(&module[at], "IS", 2) != 0) {
    at += 6 + (module[at + 2] | module[at + 3] << 8 | module[at + 4] << 16 |
               static_cast<size_t>(module[at + 5]) << 24);
  }
  return {static_cast<int64_t>(at)};
}

const RoundTrip kCases[] = {
    {Mod, -1, 1084},
    {Stm, -1, 48 + 31 * 32 + 128},
    {S3m, -1, 96 + 4 + 2 * (3 + 2)},
    {Composer669, 0, 497 + 3 * 25},                  // "if"
    {Composer669, 1, 497 + 3 * 25, "  Round trip"},  // "if  ": a message that begins with blanks
    {Composer669, 2, 497 + 3 * 25},                  // "JN"
    {Mtm, -1, 66 + 3 * 37 + 128},
    {Far, -1, 98 + 771},
    {Xm, -1, 336},
    {It, -1, 192 + 3 + 4 * (3 + 3 + 2)},
    {Med, -1, 52 + 788},
    {Okt, -1, 8 + 16, nullptr},
    {Ptm, -1, 608 + 3 * 80},
    {Ult, -1, 48 + 32 + 1 + 3 * 66 + 256 + 2 + 4},
    {Dbm, -1, 8 + 8 + 44 + 8 + 10},
    {Dsm, 0, 12 + 8 + 192},  // the RIFF form
    {Dsm, 1, 16 + 8 + 192},  // the older form
    {Mdl, -1, 5 + 6 + 91 + 2 + 32 * 8, kTitle, MdlSampleHeaders},
    {Gdm, -1, 157},
    {Imf, -1, 832},
    {Amf, 0, 41},           // DSMI
    {Amf, 1, 38, nullptr},  // ASYLUM
    {Psm, 0, 28},           // the chunk form
    {Psm, 1, 146},          // the older form
    {Mt2, -1, 126},
    {J2b, -1, 26, nullptr},
    {St26, -1, 1468},
    {Ice, -1, 1468},
    {Digi, -1, 1572},
    {Sfx, -1, 660, nullptr},
    {Sfx2, -1, 1208, nullptr},
    {Dmf, -1, 66},
    {Dtm, -1, 22},
    {Stx, -1, 64 + 16 + 16 + 32 + 5 * 2},  // the header and its tables
    {Ams, 0, 18 + 3 * 17},  // Extreme's Tracker: the header and the sample headers
    {Ams, 1, 8 + 10 + 7 + 8},  // Velvet Studio: up to the song's settings
    {Dsym, -1, 17 + 3 * 4 + 60 + 1 + 10 + 8},  // the sample table, the name, the effects
    {Stk, -1, 600 + 4},  // and the first cell, a note: a module cut before it is no module
    // Packed modules: their tables, up to the order list's end.
    {P61a, -1, 8 + 3 * 6 + 2 * 8 + 4, nullptr, nullptr, "The Player 6.1a", 4},
    // Without the sign, a 6.0A module of even pattern numbers only reads as
    // 5.0A's doubled ones, and libxmp tries 5.0A first.
    {P60a, -1, 8 + 3 * 6 + 2 * 8 + 4, nullptr, nullptr, "The Player 6.0a|The Player 5.0a", 4},
    {P50a, -1, 8 + 3 * 6 + 2 * 8 + 4, nullptr, nullptr, "The Player 5.0a", 4},
    // libxmp takes the sample data's offset as counted from the module's
    // first byte, not from the byte after the ID as the other offsets.
    {P40a, -1, 20 + 3 * 16 + 3 * 8 + 2, nullptr, nullptr, "The Player 4.x", 0, 4},
    {P40b, -1, 20 + 3 * 16 + 3 * 8 + 2, nullptr, nullptr, "The Player 4.x", 0, 4},
    {P41a, -1, 20 + 3 * 16 + 3 * 8 + 2, nullptr, nullptr, "The Player 4.x", 0, 4},
    {Prun1, -1, 1084, kTitle, nullptr, "Prorunner 1.0"},
    {Prun2, -1, 0x302, nullptr, nullptr, "Prorunner 2.0"},
    {Fcm, -1, 292 + 3 + 4, kTitle, nullptr, "FC-M Packer"},
    {Hornet, -1, 1084, kTitle, nullptr, "Hornet Packer"},
    {Skyt, -1, 261 + 3 * 8 + 1, nullptr, nullptr, "SKYT Packer"},
    {Fuzzac, -1, 2118 + 3 * 16, nullptr, nullptr, "Fuzzac Packer"},
    // Up to the track data: 3 sample headers, 3 orders, 2 patterns' tracks.
    {Tp3, -1, 30 + 3 * 8 + 2 + 3 * 2 + 2 * 8 + 2, kTitle, nullptr, "Tracker Packer v3", 0, 0, 1024},
    // Without an ID, up to the end of the cell table (the built module's 7
    // tracks and 25 cells): a module cut before it is no module.
    {Pp21, -1, 762 + 7 * 128 + 4 + 25 * 4, nullptr, nullptr, "ProPacker 2.1"},
    {Pp30, -1, 762 + 7 * 128 + 4 + 25 * 4, nullptr, nullptr, "ProPacker 3.0"},
    // Without an ID, up to the end of the tracks (the built module's 7, of
    // 192 bytes each in NoisePacker 2, 442 bytes in all in 3).
    {NoisePacker2, -1, 8 + 3 * 16 + 4 + 3 * 2 + 2 * 8 + 7 * 192, nullptr, nullptr, "NoisePacker v2"},
    {NoisePacker3, -1, 8 + 3 * 16 + 4 + 3 * 2 + 2 * 8 + 442, nullptr, nullptr, "NoisePacker v3"},
    {NoiseRunner, -1, 1084, nullptr, nullptr, "NoiseRunner"},
    // "M.K.", and the first cell, by which it is no MOD.
    {Unic, 0, 1084 + 4, kTitle, nullptr, "UNIC Tracker"},
    // Without an ID, up to the end of the patterns (the built module's 2).
    {Unic, 1, 1080 + 2 * 768, kTitle, nullptr, "UNIC Tracker noid"},
};

// Registry IDs that no builder writes, with what stands in for them.
const std::string_view kUnbuilt[] = {
    "MMD2",
    "MMD3",  // MED: the builder writes MMD0 and MMD1, whose checks they share
    "MAS_UTrack_V001",
    "MAS_UTrack_V002",
    "MAS_UTrack_V003",  // ULT: ult_test.cc builds V002
};

// One ID of one format, with its case and its built module.
struct Built {
  const Format* format;
  size_t index;
  const RoundTrip* c;
  std::string name;  // for messages: the type and the ID
};

const RoundTrip* CaseOf(const Format& format, size_t index) {
  const RoundTrip* general = nullptr;
  for (const RoundTrip& c : kCases) {
    if (&c.format() != &format) continue;
    if (c.index == static_cast<int>(index)) return &c;
    if (c.index < 0) general = &c;
  }
  return general;
}

bool Unbuilt(std::string_view id) {
  return std::find(std::begin(kUnbuilt), std::end(kUnbuilt), id) != std::end(kUnbuilt);
}

std::string NameOf(const Format& format, const Id& id) {
  std::string name = std::string(format.type) + " \"";
  for (char ch : id.bytes) name += std::isprint(static_cast<unsigned char>(ch)) ? ch : '?';
  return name + "\"";
}

// Every registry ID that a builder writes.
std::vector<Built> BuiltIds() {
  std::vector<Built> ids;
  for (const Format* format : Registry()) {
    for (size_t i = 0; i < format->ids.size(); ++i) {
      if (Unbuilt(format->ids[i].bytes)) continue;
      ids.push_back({format, i, CaseOf(*format, i), NameOf(*format, format->ids[i])});
    }
  }
  return ids;
}

// The first ID of each format: the one whose module is cut at every byte
// and mutated at length.
bool FirstOfItsFormat(const Built& b) {
  for (size_t i = 0; i < b.index; ++i) {
    if (!Unbuilt(b.format->ids[i].bytes)) return false;
  }
  return true;
}

// A packed module depacks to a MOD of its exact length, and libxmp reads
// the module as its format, with the order list, patterns and samples of
// the MOD.
void ExpectDepacked(const Format& format, const RoundTrip& c, const Bytes& module) {
  Bytes mod;
  std::string reason;
  ASSERT_TRUE(format.depack(module, &mod, &reason)) << reason;
  ASSERT_GE(mod.size(), 1084u);
  const Id* id = mod::FindId(std::string_view(reinterpret_cast<const char*>(&mod[1080]), 4));
  ASSERT_NE(id, nullptr);
  const Check as_mod = testing::CheckInMemory(Mod(), static_cast<size_t>(id - mod::kIds), mod, 0);
  EXPECT_TRUE(as_mod.valid) << as_mod.reason;
  EXPECT_EQ(as_mod.length, static_cast<int64_t>(mod.size()));
  if (module.size() < c.xmp_least_bytes) return;
  const testing::XmpSong packed =
      testing::LoadInXmp(std::span(module).subspan(static_cast<size_t>(c.xmp_from)));
  if (!packed.available) return;
  EXPECT_NE(("|" + std::string(c.xmp) + "|").find("|" + packed.type + "|"), std::string::npos)
      << packed.type;
  testing::ExpectSameSong(packed, testing::LoadInXmp(mod), c.xmp_samples_early);
}

// A title as shown: up to its first zero byte, without the trailing blanks.
std::string Shown(std::string_view title) {
  title = title.substr(0, title.find('\0'));
  while (!title.empty() && title.back() == ' ') title.remove_suffix(1);
  return std::string(title);
}

TEST(RoundTrip, EveryRegisteredFormatHasABuilderAndACase) {
  for (const Format* format : Registry()) {
    SCOPED_TRACE(std::string(format->type));
    bool built = false;
    for (size_t i = 0; i < format->ids.size(); ++i) {
      const Id& id = format->ids[i];
      Bytes module;
      ASSERT_NO_THROW(module = modgen::BuildFor(*format, i, kOptions))
          << "no builder in builders.cc";
      EXPECT_EQ(module.empty(), Unbuilt(id.bytes))
          << NameOf(*format, id) << ": built, or listed as written by no builder";
      built = built || !module.empty();
      if (!module.empty()) {
        EXPECT_NE(CaseOf(*format, i), nullptr) << NameOf(*format, id) << ": no case";
      }
    }
    EXPECT_TRUE(built) << "no ID of the format is built";
  }
  for (const RoundTrip& c : kCases) {
    const Format& format = c.format();
    EXPECT_NE(std::find(Registry().begin(), Registry().end(), &format), Registry().end());
    EXPECT_LT(c.index, static_cast<int>(format.ids.size())) << format.type << ": no such ID";
  }
}

TEST(RoundTrip, BuiltModulesPlayAsTheirFormatAndAreMeasuredExactly) {
  std::mt19937 random(9);
  for (const Built& b : BuiltIds()) {
    SCOPED_TRACE(b.name);
    ASSERT_NE(b.c, nullptr);
    for (const modgen::ModuleOptions& o : {kOptions, kSmall}) {
      const Bytes module = modgen::BuildFor(*b.format, b.index, o);
      const auto size = static_cast<int64_t>(module.size());
      const bool packed = b.format->depack != nullptr;
      if (packed) ExpectDepacked(*b.format, *b.c, module);
      const testing::PlayerView player = packed ? testing::PlayerView{} : testing::LoadInPlayer(module);
      if (player.available) {
        std::string type(b.format->type);
        for (char& ch : type) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_TRUE(player.loaded);
        EXPECT_EQ(player.type, type);
        if (b.c->title != nullptr) {
          EXPECT_EQ(Shown(player.title), Shown(b.c->title));
        }
        EXPECT_GT(player.duration, 1.0);  // the order list plays its patterns
      }

      const Check alone = testing::CheckInMemory(*b.format, b.index, module, 0);
      EXPECT_TRUE(alone.valid) << alone.reason;
      EXPECT_FALSE(alone.truncated);
      EXPECT_EQ(alone.length, size);
      EXPECT_EQ(Shown(alone.title), Shown(b.c->title != nullptr ? b.c->title : ""));

      // Inside other bytes, and inside a game package with a name table.
      Bytes file = testing::RandomBytes(333, 1);
      file.insert(file.end(), module.begin(), module.end());
      const Bytes after = testing::RandomBytes(4099, 2);
      file.insert(file.end(), after.begin(), after.end());
      const Check inside = testing::CheckInMemory(*b.format, b.index, file, 333);
      EXPECT_TRUE(inside.valid) << inside.reason;
      EXPECT_FALSE(inside.truncated);
      EXPECT_EQ(inside.length, size);
      if (b.index == 0) {
        testing::ExpectMeasuredBeforeTrailingBytes(*b.format, module, random);
        testing::ExpectFoundInPackage(*b.format, module, "song");
      }
    }
    const Bytes module = modgen::BuildFor(*b.format, b.index, kOptions);
    const Check early = testing::CheckInMemory(*b.format, b.index, module, -3);
    EXPECT_FALSE(early.valid);
    if (!early.not_a_find) {
      EXPECT_EQ(early.reason, "starts 3 bytes before the file");
    }
  }
}

// Truncated once the header is whole, rejected before: at every byte for
// the first ID of each format, at fewer places for the others.
TEST(RoundTrip, CutModulesAreTruncatedOnceTheirHeaderIsWhole) {
  for (const Built& b : BuiltIds()) {
    SCOPED_TRACE(b.name);
    const Bytes module = modgen::BuildFor(*b.format, b.index, kOptions);
    const auto size = static_cast<int64_t>(module.size());
    const std::vector<int64_t> whole_looking = b.c->whole_looking_cuts != nullptr
                                                   ? b.c->whole_looking_cuts(module)
                                                   : std::vector<int64_t>{};
    const bool every_byte = FirstOfItsFormat(b);
    for (int64_t n = 0; n < size; n += every_byte || n < b.c->header_size + 16 ? 1 : 1 + n / 16) {
      const std::span<const uint8_t> cut(module.data(), static_cast<size_t>(n));
      const Check check = testing::CheckInMemory(*b.format, b.index, cut, 0);
      if (n < b.c->header_size) {
        ASSERT_FALSE(check.valid) << "cut at " << n;
        EXPECT_EQ(check.length, -1) << "cut at " << n;
      } else if (std::find(whole_looking.begin(), whole_looking.end(), n) != whole_looking.end()) {
        EXPECT_TRUE(check.valid && !check.truncated && check.length == n) << "cut at " << n;
      } else {
        ASSERT_TRUE(check.valid && check.truncated) << "cut at " << n << ": " << check.reason;
        EXPECT_GT(check.length, n);
      }
    }
  }
}

// Random bytes carrying one of the format's IDs at its place never pass.
// An ULT's fixed header has no field to check, and its 15-byte ID does not
// occur by chance.
TEST(RoundTrip, RandomBytesAroundTheIdsNeverPass) {
  std::mt19937 rng(7);
  for (const Format* format : Registry()) {
    if (format == &Ult()) continue;
    const int tries = format->ids.size() > 8 ? 300 : 3000;
    for (size_t i = 0; i < format->ids.size(); ++i) {
      const Id& id = format->ids[i];
      int accepted = 0;
      for (int t = 0; t < tries; ++t) {
        Bytes bytes = testing::RandomBytes(4096, static_cast<uint32_t>(rng()));
        std::copy(id.bytes.begin(), id.bytes.end(), bytes.begin() + id.offset);
        if (testing::CheckInMemory(*format, i, bytes, 0).valid) ++accepted;
      }
      EXPECT_EQ(accepted, 0) << NameOf(*format, id);
    }
  }
}

// Modules with a few bytes changed at random: the check reads nothing
// outside the file, and whatever it accepts its cheap pre-test lets through.
TEST(RoundTrip, MutatedModulesAreHandled) {
  std::mt19937 rng(11);
  for (const Built& b : BuiltIds()) {
    SCOPED_TRACE(b.name);
    const Bytes module = modgen::BuildFor(*b.format, b.index, kOptions);
    const Id& id = b.format->ids[b.index];
    const int tries = FirstOfItsFormat(b) ? 3000 : 100;
    int accepted = 0;
    for (int t = 0; t < tries; ++t) {
      Bytes bytes = module;
      // Mostly the header and the parts near it, where the fields are.
      const size_t span = std::min(bytes.size(), static_cast<size_t>(b.c->header_size) * 2 + 64);
      for (int k = 1 + static_cast<int>(rng() % 6); k > 0; --k) {
        const size_t at = rng() % span;
        if (at >= static_cast<size_t>(id.offset) && at < id.offset + id.bytes.size()) continue;
        bytes[at] = static_cast<uint8_t>(rng());
      }
      if (rng() % 4 == 0) bytes.resize(rng() % bytes.size());
      const Check check = testing::CheckInMemory(*b.format, b.index, bytes, 0);
      if (!check.valid) {
        ASSERT_EQ(check.length, -1) << "try " << t << ": a rejected find has no length";
        continue;
      }
      ++accepted;
      ASSERT_GE(check.length, 1) << "try " << t;
      ASSERT_EQ(check.truncated, check.length > static_cast<int64_t>(bytes.size())) << "try " << t;
      if (b.format->plausible != nullptr) {
        ASSERT_TRUE(
            b.format->plausible(id, std::span(bytes).first(std::min<size_t>(bytes.size(), 64))))
            << "try " << t;
      }
    }
    EXPECT_GT(accepted, 0) << "no mutant passes: the test shows nothing";
  }
}

}  // namespace
}  // namespace sonarex::formats
