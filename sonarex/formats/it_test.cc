#include "modgen/it.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "formats/format_testing.h"
#include "formats/module_view.h"
#include "formats/registry.h"

namespace sonarex::formats {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kPatterns = 3;
constexpr int kSamples = 3;
// The header, the order list (with its end marker) and the parapointers.
constexpr size_t kTablesEnd = 192 + (kPatterns + 1) + 4 * (2 * kSamples + kPatterns);

struct Variant {
  const char* name;
  modgen::ItOptions it;
  int sample_length = 1000;
};

const Variant kVariants[] = {
    {"8-bit", {}},
    {"16-bit stereo", {.sixteen_bit = true, .stereo = true}},
    {"packed 8-bit", {.compressed = true}, 40000},  // two blocks
    {"packed 16-bit stereo", {.compressed = true, .sixteen_bit = true, .stereo = true}, 20000},
    {"message", {.message = "a song message\rof two lines"}},
    {"extension blocks", {.extensions = true}},
};

Bytes Build(const Variant& v) {
  modgen::ModuleOptions o;
  o.title = std::string("it ") + v.name;
  o.patterns = kPatterns;
  o.samples = kSamples;
  o.sample_length = v.sample_length;
  return modgen::BuildIt(o, v.it);
}

Check CheckAt(const Bytes& file, int64_t start = 0) {
  return testing::CheckInMemory(It(), 0, file, start);
}

TEST(It, BuiltModulesPlayAndMeasureExactly) {
  std::mt19937 random(10);
  for (const Variant& v : kVariants) {
    SCOPED_TRACE(v.name);
    const Bytes module = Build(v);
    const testing::PlayerView player = testing::LoadInPlayer(module);
    if (player.available) {
      EXPECT_TRUE(player.loaded);
      EXPECT_EQ(player.type, "it");
      EXPECT_EQ(player.title, std::string("it ") + v.name);
      EXPECT_GT(player.duration, 1);
    }
    const Check check = CheckAt(module);
    ASSERT_TRUE(check.valid) << check.reason;
    EXPECT_EQ(check.length, static_cast<int64_t>(module.size()));
    EXPECT_FALSE(check.truncated);
    EXPECT_EQ(check.title.substr(0, 3), "it ");
    EXPECT_EQ(check.title.size(), 26u);
    testing::ExpectMeasuredBeforeTrailingBytes(It(), module, random);
  }
}

TEST(It, CutModulesAreTruncatedOnceTheHeaderIsWhole) {
  for (const Variant& v : kVariants) {
    if (v.it.extensions) continue;  // a cut extension field is no field
    SCOPED_TRACE(v.name);
    const Bytes module = Build(v);
    testing::ExpectCutsTruncatedAfterHeader(It(), module, kTablesEnd, 89);
  }
}

TEST(It, MeasuresTheLastPartWhereverItLies) {
  // The song message placed after the sample data makes the module longer.
  Bytes module = Build(kVariants[4]);
  const size_t size = module.size();
  const uint32_t message_at = static_cast<uint32_t>(size + 100);
  for (int i = 0; i < 4; ++i) module[56 + i] = static_cast<uint8_t>(message_at >> (8 * i));
  module.resize(size + 100 + 28, ' ');
  Check check = CheckAt(module);
  ASSERT_TRUE(check.valid) << check.reason;
  EXPECT_EQ(check.length, static_cast<int64_t>(module.size()));
  // Samples that share the first one's compressed data: the module ends with
  // that data.
  Bytes shared = Build(kVariants[2]);
  const size_t headers = kTablesEnd + 3 * 554;
  auto data_at = [&shared, headers](int s) { return headers + 80 * static_cast<size_t>(s) + 72; };
  const uint32_t second = U32le(&shared[data_at(1)]);
  for (int s : {1, 2}) std::copy_n(&shared[data_at(0)], 4, &shared[data_at(s)]);
  check = CheckAt(shared);
  ASSERT_TRUE(check.valid) << check.reason;
  EXPECT_EQ(check.length, second);
  // A compressed block's byte count that runs past the file: truncated.
  Bytes compressed = Build(kVariants[2]);
  compressed.resize(compressed.size() - 1);
  check = CheckAt(compressed);
  ASSERT_TRUE(check.valid);
  EXPECT_TRUE(check.truncated);
  EXPECT_EQ(check.length, static_cast<int64_t>(compressed.size()) + 1);
}

TEST(It, CountsOnlyWellFormedExtensionFields) {
  const Bytes module = Build(kVariants[5]);
  Bytes broken = module;
  broken.insert(broken.end(),
                {'.', 'M', 'P', 'R', 0xFF, 0xFF, 1, 2});  // field longer than the file
  EXPECT_EQ(CheckAt(broken).length, static_cast<int64_t>(module.size()));
  broken = module;
  broken.resize(module.size() - 3);  // the last song property cut
  const Check cut = CheckAt(broken);
  ASSERT_TRUE(cut.valid);
  EXPECT_FALSE(cut.truncated);
  EXPECT_EQ(cut.length, static_cast<int64_t>(module.size()) - 7);
}

TEST(It, RejectsNearMissesWithTheirReasons) {
  struct Case {
    size_t at;
    Bytes bytes;
    const char* reason;
  };
  const Case cases[] = {
      {3, {'N'}, "no IMPM ID at 0"},
      {32, {0x01, 0x04}, "song length 1025 (0-1024)"},
      {34, {0x00, 0x01}, "instrument count 256 (0-255)"},
      {36, {0xA0, 0x0F}, "sample count 4000 (0-3999)"},
      {38, {0xA1, 0x0F}, "pattern count 4001 (0-4000)"},
      {64 + 2, {65}, "channel 3 pan 65 volume 64 (pan 0-64, 100 or 255; volume 0-64)"},
      {128 + 9, {65}, "channel 10 pan 160 volume 65 (pan 0-64, 100 or 255; volume 0-64)"},
      {64 + 5, {100 | 0x80}, ""},  // muted surround
      {192 + kPatterns + 1 + 4 * kSamples,
       {100, 0, 0, 0},
       "sample 1 at 100, inside the header (232 or more)"},
  };
  const Bytes module = Build(kVariants[0]);
  for (const Case& c : cases) {
    Bytes bad = module;
    std::copy(c.bytes.begin(), c.bytes.end(), bad.begin() + static_cast<std::ptrdiff_t>(c.at));
    const Check check = CheckAt(bad);
    EXPECT_EQ(check.reason, c.reason);
    EXPECT_EQ(check.valid, *c.reason == 0) << c.reason;
  }
  EXPECT_EQ(CheckAt(module, -5).reason, "starts 5 bytes before the file");
}

TEST(It, FindsTheModuleInsideAPackage) {
  testing::ExpectFoundInPackage(It(), Build(kVariants[3]), "title.it");
}

}  // namespace
}  // namespace sonarex::formats
