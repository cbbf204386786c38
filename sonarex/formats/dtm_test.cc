#include "modgen/dtm.h"

#include <gtest/gtest.h>

#include <cstring>

#include "formats/format_testing.h"
#include "formats/registry.h"

namespace sonarex::formats {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Built() { return modgen::BuildDtm({"dtm", 2, 3, 400}); }

// The offset of the body of the chunk `id`.
size_t BodyOf(const Bytes& b, const char* id) {
  size_t at = 0;
  while (at + 8 <= b.size() && std::memcmp(&b[at], id, 4) != 0) {
    at += 8 + (size_t{b[at + 4]} << 24 | b[at + 5] << 16 | b[at + 6] << 8 | b[at + 7]);
  }
  return at + 8;
}

TEST(DtmFormat, NearMissesAreRejectedWithTheirReasons) {
  testing::ExpectNearMisses(
      Dtm(), 0, Built(),
      {
          {"a song, not a module", [](Bytes& b) { b[9] = 1; }, "type 1 (0, a module)"},
          {"a D.T. chunk too short", [](Bytes& b) { b[7] = 13; }, "D.T. chunk of 13 bytes"},
          {"no channels", [](Bytes& b) { b[BodyOf(b, "PATT") + 1] = 0; }, "0 channels (1-32)"},
          {"33 channels", [](Bytes& b) { b[BodyOf(b, "PATT") + 1] = 33; }, "33 channels (1-32)"},
          {"no orders", [](Bytes& b) { b[BodyOf(b, "S.Q.") + 1] = 0; }, "0 orders (1-128)"},
          {"an order past the patterns", [](Bytes& b) { b[BodyOf(b, "S.Q.") + 8 + 1] = 2; },
           "order 1 pattern 2 (2 patterns)"},
          {"no patterns chunk", [](Bytes& b) { b[BodyOf(b, "PATT") - 8] = 'X'; }, "no PATT chunk"},
      });
}

// The chunks the others count make a module whole: cut between two of them,
// it is truncated; a chunk of another kind ends it.
TEST(DtmFormat, EndsAfterTheChunksItCounts) {
  const Bytes module = Built();
  const size_t last_sample = BodyOf(module, "DAIT") - 8 + 8 + 2 + 400 + 8 + 2 + 400;
  const Bytes cut(module.begin(), module.begin() + static_cast<long>(last_sample));
  const Check check = testing::CheckInMemory(Dtm(), 0, cut, 0);
  EXPECT_TRUE(check.valid && check.truncated) << check.reason;
  Bytes more = module;
  more.insert(more.end(), {'X', 'Y', 'Z', '!', 0, 0, 0, 4, 1, 2, 3, 4});
  EXPECT_EQ(testing::CheckInMemory(Dtm(), 0, more, 0).length, static_cast<int64_t>(module.size()));
}

}  // namespace
}  // namespace sonarex::formats
