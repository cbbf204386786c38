#include "modgen/dmf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "formats/format_testing.h"
#include "formats/registry.h"

namespace sonarex::formats {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Built() { return modgen::BuildDmf({"dmf", 2, 3, 400}); }

// The offset of the chunk `id`.
size_t ChunkAt(const Bytes& b, const char* id) {
  size_t at = 66;
  while (at + 8 <= b.size() && std::memcmp(&b[at], id, 4) != 0) {
    at += 8 + (b[at + 4] | b[at + 5] << 8 | b[at + 6] << 16 | size_t{b[at + 7]} << 24);
  }
  return at;
}

TEST(DmfFormat, NearMissesAreRejectedWithTheirReasons) {
  testing::ExpectNearMisses(
      Dmf(), 0, Built(),
      {
          {"version 0", [](Bytes& b) { b[4] = 0; }, "version 0 (1-10)"},
          {"version 11", [](Bytes& b) { b[4] = 11; }, "version 11 (1-10)"},
          {"no orders", [](Bytes& b) { b[ChunkAt(b, "SEQU")] = 'X'; }, "no SEQU chunk"},
          {"no patterns", [](Bytes& b) { b[ChunkAt(b, "PATT")] = 'X'; }, "no PATT chunk"},
      });
}

// The module ends with ENDE, whatever follows; without it, after the last
// known chunk.
TEST(DmfFormat, EndsWithItsClosingChunk) {
  const Bytes module = Built();
  Bytes file = module;
  const std::string more = std::string("SMPD\4\0\0\0abcd", 12);
  file.insert(file.end(), more.begin(), more.end());
  EXPECT_EQ(testing::CheckInMemory(Dmf(), 0, file, 0).length, static_cast<int64_t>(module.size()));

  Bytes open = module;
  open.resize(ChunkAt(open, "ENDE"));
  open.insert(open.end(), {'n', 'o', 'n', 'e', 0, 0, 0, 0});
  EXPECT_EQ(testing::CheckInMemory(Dmf(), 0, open, 0).length,
            static_cast<int64_t>(open.size() - 8));
}

}  // namespace
}  // namespace sonarex::formats
