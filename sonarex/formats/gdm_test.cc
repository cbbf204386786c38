#include "modgen/gdm.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>

#include "formats/format_testing.h"
#include "formats/registry.h"
#include "modgen/amf.h"
#include "modgen/imf.h"
#include "modgen/j2b.h"
#include "modgen/mt2.h"
#include "modgen/psm.h"

namespace sonarex::formats {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::CheckInMemory;

// One built module of each format this table covers, with what the player
// calls it and how many bytes its fixed header takes.
struct Built {
  const char* name;
  const Format& (*format)();
  size_t id_index;
  std::function<Bytes(const modgen::ModuleOptions&)> build;
  const char* player_type;
  int64_t header_size;
  bool check_title = true;                  // the check gives the title
  const char* player_title = "Built song";  // the title the player shows
};

const Built kBuilt[] = {
    {"GDM", Gdm, 0, modgen::BuildGdm, "gdm", 157},
    {"IMF", Imf, 0, modgen::BuildImf, "imf", 832},
    {"AMF", Amf, 0, modgen::BuildAmf, "amf", 41},
    {"AMF_Asylum", Amf, 1, modgen::BuildAsylumAmf, "amf", 38, false, ""},
    {"PSM", Psm, 0, modgen::BuildPsm, "psm", 28},
    {"PSM_Old", Psm, 1, modgen::BuildOldPsm, "psm", 146},
    {"MT2", Mt2, 0, modgen::BuildMt2, "mt2", 126},
    {"J2B", J2b, 0, modgen::BuildJ2b, "j2b", 26, false},
};

void PrintTo(const Built& b, std::ostream* out) { *out << b.name; }

modgen::ModuleOptions Options() {
  modgen::ModuleOptions o;
  o.title = "Built song";
  o.patterns = 2;
  o.samples = 3;
  o.sample_length = 600;
  return o;
}

class BuiltModule : public ::testing::TestWithParam<Built> {};

TEST_P(BuiltModule, LoadsInThePlayerAsItsFormatWithItsTitle) {
  const Bytes module = GetParam().build(Options());
  const testing::PlayerView view = testing::LoadInPlayer(module);
  if (!view.available) GTEST_SKIP() << "built without libopenmpt";
  ASSERT_TRUE(view.loaded);
  EXPECT_EQ(view.type, GetParam().player_type);
  EXPECT_EQ(view.title, GetParam().player_title);
  EXPECT_GT(view.duration, 0);
}

TEST_P(BuiltModule, IsMeasuredAtItsSizeAloneInsideOtherBytesAndWithBytesAppended) {
  const Built& b = GetParam();
  const Format& format = b.format();
  const Bytes module = b.build(Options());
  const Check alone = CheckInMemory(format, b.id_index, module, 0);
  ASSERT_TRUE(alone.valid) << alone.reason;
  EXPECT_EQ(alone.length, static_cast<int64_t>(module.size()));
  EXPECT_FALSE(alone.truncated);
  if (b.check_title) {
    EXPECT_EQ(alone.title.substr(0, 10), "Built song");
  }
  if (format.plausible != nullptr) {
    for (size_t n = 0; n <= module.size(); n += 1 + n / 8) {
      EXPECT_TRUE(format.plausible(format.ids[b.id_index], std::span(module).first(n))) << n;
    }
  }

  // Inside a container, with random bytes before and after it.
  std::mt19937 random(7);
  Bytes file(333);
  for (auto& c : file) c = static_cast<uint8_t>(random());
  file.insert(file.end(), module.begin(), module.end());
  for (int i = 0; i < 5000; ++i) file.push_back(static_cast<uint8_t>(random()));
  const Check inside = CheckInMemory(format, b.id_index, file, 333);
  ASSERT_TRUE(inside.valid) << inside.reason;
  EXPECT_EQ(inside.length, alone.length);
  EXPECT_FALSE(inside.truncated);
}

TEST_P(BuiltModule, ACutModuleIsTruncatedOnceItsHeaderIsWhole) {
  const Built& b = GetParam();
  const Bytes module = b.build(Options());
  for (size_t n = 0; n < module.size(); n += 1 + n / 16) {
    const Bytes cut(module.begin(), module.begin() + static_cast<std::ptrdiff_t>(n));
    const Check check = CheckInMemory(b.format(), b.id_index, cut, 0);
    if (static_cast<int64_t>(n) < b.header_size) {
      EXPECT_FALSE(check.valid) << n;
    } else {
      ASSERT_TRUE(check.valid) << n << ": " << check.reason;
      EXPECT_TRUE(check.truncated) << n;
      EXPECT_GT(check.length, static_cast<int64_t>(n)) << n;
      EXPECT_LE(check.length, static_cast<int64_t>(module.size())) << n;
    }
  }
}

TEST_P(BuiltModule, RandomBytesAroundTheIdAreNoModule) {
  const Built& b = GetParam();
  const Format& format = b.format();
  const Id& id = format.ids[b.id_index];
  std::mt19937 random(11);
  for (int round = 0; round < 3000; ++round) {
    Bytes file(600 + random() % 3000);
    for (auto& c : file) c = static_cast<uint8_t>(random() % 4 == 0 ? 0 : random());
    std::memcpy(file.data() + 64 + id.offset, id.bytes.data(), id.bytes.size());
    const Check check = CheckInMemory(format, b.id_index, file, 64);
    ASSERT_FALSE(check.valid) << round << ": length " << check.length;
  }
}

TEST_P(BuiltModule, AnIdTooCloseToTheStartOfTheFileIsNoModule) {
  const Built& b = GetParam();
  const Bytes module = b.build(Options());
  const Check check = CheckInMemory(b.format(), b.id_index, module, -3);
  EXPECT_FALSE(check.valid);
  EXPECT_EQ(check.reason, "starts 3 bytes before the file");
}

INSTANTIATE_TEST_SUITE_P(Formats, BuiltModule, ::testing::ValuesIn(kBuilt),
                         [](const auto& info) { return std::string(info.param.name); });

// Near misses of a GDM header, each with its reason.
TEST(Gdm, RejectsNearMissesWithTheirReasons) {
  struct Case {
    size_t at;
    std::vector<uint8_t> bytes;
    const char* reason;
  };
  const Case cases[] = {
      {71, {'G', 'M', 'F', 'T'}, "no GMFS ID at 71"},
      {70, {27}, "no end-of-text bytes 13 10 26 at 68"},
      {75, {2}, "format version 2.0 (1.0)"},
      {116, {0, 0}, "original format 0 (1-9)"},
      {116, {10, 0}, "original format 10 (1-9)"},
      {81, {0xFF}, "no channels"},
  };
  const Bytes module = modgen::BuildGdm(Options());
  for (const Case& c : cases) {
    Bytes bad = module;
    std::copy(c.bytes.begin(), c.bytes.end(), bad.begin() + static_cast<std::ptrdiff_t>(c.at));
    const Check check = CheckInMemory(Gdm(), 0, bad, 0);
    EXPECT_FALSE(check.valid) << c.reason;
    EXPECT_EQ(check.reason, c.reason);
  }
}

// The players read a 16-bit sample in whole 16-bit values: an odd length
// leaves its last byte unread and the next sample starts there.
TEST(Gdm, ReadsSixteenBitSamplesInWholeValues) {
  modgen::ModuleOptions o;
  o.patterns = 1;
  o.samples = 1;
  o.sample_length = 100;
  Bytes module = modgen::BuildGdm(o);
  const size_t sample = 157 + 1;  // after the header and the one order
  module[sample + 45] = 99;       // length
  module[sample + 57] |= 0x02;    // 16-bit
  const Check check = CheckInMemory(Gdm(), 0, module, 0);
  ASSERT_TRUE(check.valid) << check.reason;
  EXPECT_EQ(check.length, static_cast<int64_t>(module.size()) - 2);
}

}  // namespace
}  // namespace sonarex::formats
