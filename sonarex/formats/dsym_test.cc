#include "modgen/dsym.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "formats/format_testing.h"
#include "formats/registry.h"

namespace sonarex::formats {
namespace {

using Bytes = std::vector<uint8_t>;
using modgen::DsymPacking;

const modgen::ModuleOptions kOptions{"dsym", 2, 3, 400};

// The offset of the first place of `text` in the module.
size_t Find(const Bytes& b, const std::string& text) {
  return static_cast<size_t>(std::search(b.begin(), b.end(), text.begin(), text.end()) - b.begin());
}

// The header, the sample table of 3 samples, the name and the effects; then
// the order list's packing byte and its 2 x 4 tracks of 2 bytes.
constexpr size_t kOrderList = 17 + 3 * 4 + 60 + 1 + 4 + 8;
constexpr size_t kOrderBytes = 2 * 4 * 2;
// A sample's name (8 bytes here), loop, volume and finetune, then its packing.
constexpr size_t kVolume = 8 + 6, kPacking = 8 + 8;

// `module` with the block whose packing byte is at `at` and that holds
// `stored` bytes stored as they are replaced by `lzw`.
Bytes WithLzwBlock(Bytes module, size_t at, size_t stored, const Bytes& lzw) {
  module[at] = 1;
  module.erase(module.begin() + static_cast<long>(at + 1),
               module.begin() + static_cast<long>(at + 1 + stored));
  module.insert(module.begin() + static_cast<long>(at + 1), lzw.begin(), lzw.end());
  return module;
}

TEST(DsymFormat, NearMissesAreRejectedWithTheirReasons) {
  const Bytes module = modgen::BuildDsym(kOptions);
  const Bytes orders(module.begin() + kOrderList + 1, module.begin() + kOrderList + 9);
  const Bytes short_orders = WithLzwBlock(module, kOrderList, kOrderBytes, modgen::DsymLzw(orders));
  testing::ExpectNearMisses(
      Dsym(), 0, module,
      {
          {"version 2", [](Bytes& b) { b[8] = 2; }, "version 2 (0 or 1)"},
          {"no channel", [](Bytes& b) { b[9] = 0; }, "0 channels (1-8)"},
          {"9 channels", [](Bytes& b) { b[9] = 9; }, "9 channels (1-8)"},
          {"4097 orders", [](Bytes& b) { b[10] = 1, b[11] = 0x10; }, "4097 orders (0-4096)"},
          {"4097 tracks", [](Bytes& b) { b[12] = 1, b[13] = 0x10; }, "4097 tracks (0-4096)"},
          {"an order list of packing 2", [](Bytes& b) { b[kOrderList] = 2; },
           "the order list packing 2 (0 or 1)"},
          {"volume 65", [](Bytes& b) { b[Find(b, "sample 2") + kVolume] = 65; },
           "sample 2 volume 65 (0-64)"},
          {"a sample of packing 6", [](Bytes& b) { b[Find(b, "sample 1") + kPacking] = 6; },
           "sample 1 packing 6 (0-5)"},
          {"an LZW order list of half its bytes", [&](Bytes& b) { b = short_orders; },
           "the order list: LZW data of 8 bytes, 16 expected"},
      });
}

// LZW-compressed blocks and samples, and sigma-delta packed samples, store
// no size: their bit streams are decoded to their ends, each padded to 4
// bytes. The modules built so play as the stored one does, and the player
// reads their info text, the last part, where the walk finds it.
TEST(DsymFormat, PackedPartsAreMeasuredByDecodingThem) {
  for (const DsymPacking packing : {DsymPacking::kLzw, DsymPacking::kSigmaDelta}) {
    SCOPED_TRACE(static_cast<int>(packing));
    const Bytes module = modgen::BuildDsym(kOptions, packing);
    EXPECT_LT(module.size(), modgen::BuildDsym(kOptions).size());
    Bytes file = module;
    file.insert(file.end(), 300, 0x55);
    const Check check = testing::CheckInMemory(Dsym(), 0, file, 0);
    EXPECT_TRUE(check.valid) << check.reason;
    EXPECT_EQ(check.length, static_cast<int64_t>(module.size()));
    EXPECT_EQ(check.title, "dsym");
    // Cut inside its last packed part, the module is truncated.
    const Check cut =
        testing::CheckInMemory(Dsym(), 0, std::span(module).first(module.size() - 20), 0);
    EXPECT_TRUE(cut.valid && cut.truncated) << cut.reason;
    const testing::PlayerView player = testing::LoadInPlayer(module);
    if (player.available) {
      EXPECT_EQ(player.type, "dsym");
      EXPECT_EQ(player.title, "dsym");
      EXPECT_EQ(player.message, "made by modgen");
      EXPECT_GT(player.duration, 1.0);
    }
  }
}

// The code after an LZW part's last byte keeps the width before it, as the
// dictionary takes no entry there: here 255 codes of 9 bits for 256 bytes,
// the last of which would have made the dictionary 512 entries and the end
// code 10 bits wide, and with it the part 4 bytes longer.
TEST(DsymFormat, TheEndCodeAfterAFullLzwPartKeepsItsWidth) {
  const modgen::ModuleOptions one{"dsym", 1, 1, 256};
  const Bytes stored = modgen::BuildDsym(one);
  Bytes data(256);
  for (size_t i = 0; i < 254; ++i) data[i] = static_cast<uint8_t>(i);
  data[254] = 0, data[255] = 1;  // the one string of two bytes
  const Bytes lzw = modgen::DsymLzw(data);
  ASSERT_EQ(lzw.size(), 256 * 9 / 8u);
  const size_t sample = Find(stored, "sample 1") + kPacking;
  Bytes module = WithLzwBlock(stored, sample, 256, lzw);
  Bytes file = module;
  file.insert(file.end(), 300, 0x55);
  const Check check = testing::CheckInMemory(Dsym(), 0, file, 0);
  EXPECT_TRUE(check.valid) << check.reason;
  EXPECT_EQ(check.length, static_cast<int64_t>(module.size()));
  const testing::PlayerView player = testing::LoadInPlayer(module);
  if (player.available) {
    EXPECT_EQ(player.message, "made by modgen");
  }
}

}  // namespace
}  // namespace sonarex::formats
