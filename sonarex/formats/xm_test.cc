#include "modgen/xm.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "formats/format_testing.h"
#include "formats/registry.h"

namespace sonarex::formats {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kHeaderSize = 336;

struct Variant {
  const char* name;
  modgen::XmOptions xm;
  int sample_length = 1024;
};

const Variant kVariants[] = {
    {"8-bit", {}},
    {"16-bit", {.sixteen_bit = true}, 3000},
    {"version 0x0103", {.version = 0x0103}},
    {"version 0x0102, 16-bit", {.version = 0x0102, .sixteen_bit = true}},
    {"message, names and extension blocks", {.extensions = true}},
};

// Up to 20 characters, the size of the title field.
std::string Title(const Variant& v) {
  return std::string("xm ") + std::string(v.name).substr(0, 17);
}

Bytes Build(const Variant& v) {
  modgen::ModuleOptions o;
  o.title = Title(v);
  o.patterns = 3;
  o.samples = 3;
  o.sample_length = v.sample_length;
  return modgen::BuildXm(o, v.xm);
}

Check CheckAt(const Bytes& file, int64_t start = 0) {
  return testing::CheckInMemory(Xm(), 0, file, start);
}

TEST(Xm, BuiltModulesPlayAndMeasureExactly) {
  std::mt19937 random(9);
  for (const Variant& v : kVariants) {
    SCOPED_TRACE(v.name);
    const Bytes module = Build(v);
    const testing::PlayerView player = testing::LoadInPlayer(module);
    if (player.available) {
      EXPECT_TRUE(player.loaded);
      EXPECT_EQ(player.type, "xm");
      EXPECT_EQ(player.title, Title(v));
    }
    const Check check = CheckAt(module);
    ASSERT_TRUE(check.valid) << check.reason;
    EXPECT_EQ(check.length, static_cast<int64_t>(module.size()));
    EXPECT_FALSE(check.truncated);
    EXPECT_EQ(check.title.substr(0, 3), "xm ");
    EXPECT_EQ(check.title.size(), 20u);
    testing::ExpectMeasuredBeforeTrailingBytes(Xm(), module, random);
  }
}

TEST(Xm, CutModulesAreTruncatedOnceTheHeaderIsWhole) {
  for (const Variant& v : kVariants) {
    if (v.xm.extensions) continue;  // a cut chunk is no chunk: see below
    SCOPED_TRACE(v.name);
    const Bytes module = Build(v);
    testing::ExpectCutsTruncatedAfterHeader(Xm(), module, kHeaderSize, 97);
  }
}

TEST(Xm, CountsOnlyWellFormedChunksAfterTheSamples) {
  const Bytes module = Build(kVariants[4]);
  const Bytes plain = Build(kVariants[0]);
  // The chunks of the extended module, cut anywhere, leave the module whole
  // up to the last chunk that still fits.
  const Check whole = CheckAt(module);
  ASSERT_TRUE(whole.valid);
  Bytes broken = module;
  broken.insert(broken.end(),
                {'.', 'M', 'P', 'R', 0xFF, 0xFF, 1, 2});  // field longer than the file
  EXPECT_EQ(CheckAt(broken).length, static_cast<int64_t>(module.size()));
  broken = module;
  broken.insert(broken.end(), {'.', 'M', 'P', 0x81, 1, 0, 1});  // code not printable
  EXPECT_EQ(CheckAt(broken).length, static_cast<int64_t>(module.size()));
  broken = module;
  broken.resize(module.size() - 3);  // the last song property cut
  const Check cut = CheckAt(broken);
  ASSERT_TRUE(cut.valid);
  EXPECT_FALSE(cut.truncated);
  EXPECT_EQ(cut.length, static_cast<int64_t>(module.size()) - 7);
  // Chunks after the samples of a plain module: which of them count.
  struct Tail {
    std::string bytes;
    size_t counted;
  };
  using namespace std::string_literals;
  const Tail tails[] = {
      {"text\3\0\0\0abc"s, 11},
      {"MIDI\2\0\0\0mmCNAM\4\0\0\0chan"s, 22},
      {"CHFX\4\0\0\0\1\0\0\0FX01\1\0\0\0pF100\0\0\0\0"s, 29},
      {"FXA1\1\0\0\0p"s, 0},              // no plugin number
      {"text\144\0\0\0ab"s, 0},           // longer than the file
      {"XTPM..RV\2\0\0\0\0\0\0\0"s, 16},  // 2 bytes for each of 3 instruments
      {"XTPM..RV\2\0\0\0"s, 4},           // the field cut: the block's ID alone
      {"STPM.BPR\1\0\4STPM"s, 11},        // a second block ID is no field
  };
  for (const Tail& t : tails) {
    Bytes with = plain;
    with.insert(with.end(), t.bytes.begin(), t.bytes.end());
    const Check check = CheckAt(with);
    ASSERT_TRUE(check.valid) << t.bytes;
    EXPECT_EQ(check.length, static_cast<int64_t>(plain.size() + t.counted)) << t.bytes;
    EXPECT_FALSE(check.truncated);
  }
}

TEST(Xm, RejectsNearMissesWithTheirReasons) {
  struct Case {
    size_t at;
    Bytes bytes;
    const char* reason;
  };
  const Case cases[] = {
      {37, {0x1B}, "no XM ID at 0 and 0x1A at 37"},
      {58, {0x05, 0x01}, "version 0x0105 (0x0102-0x0104)"},
      {58, {0x01, 0x01}, "version 0x0101 (0x0102-0x0104)"},
      {60, {19, 0, 0, 0}, "header size 19 (20 or more)"},
      {64, {1, 1}, "song length 257 (0-256)"},
      {68, {0, 0}, "channel count 0 (1-127)"},
      {68, {128, 0}, "channel count 128 (1-127)"},
      {70, {1, 1}, "pattern count 257 (0-256)"},
      {72, {0, 1}, "instrument count 256 (0-255)"},
  };
  const Bytes module = Build(kVariants[0]);
  for (const Case& c : cases) {
    Bytes bad = module;
    std::copy(c.bytes.begin(), c.bytes.end(), bad.begin() + static_cast<std::ptrdiff_t>(c.at));
    const Check check = CheckAt(bad);
    EXPECT_FALSE(check.valid) << c.reason;
    EXPECT_EQ(check.reason, c.reason);
  }
  // An instrument with more samples than any player allots.
  Bytes many = module;
  size_t at = kHeaderSize;
  for (int p = 0; p < 3; ++p) at += 9 + (many[at + 7] | many[at + 8] << 8);
  many[at + 27] = 33;
  EXPECT_EQ(CheckAt(many).reason, "instrument 1 sample count 33 (0-32)");
  EXPECT_EQ(CheckAt(module, -5).reason, "starts 5 bytes before the file");
}

TEST(Xm, FindsTheModuleInsideAPackage) {
  testing::ExpectFoundInPackage(Xm(), Build(kVariants[1]), "intro.xm");
}

}  // namespace
}  // namespace sonarex::formats
