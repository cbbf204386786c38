#include "util/crc32.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace sonarex::util {
namespace {

uint32_t Bitwise(uint32_t crc, const uint8_t* p, size_t n) {
  crc = ~crc;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
  }
  return ~crc;
}

TEST(Crc32, EveryWayCountsAsTheBitwiseCrc) {
  const auto* check = reinterpret_cast<const uint8_t*>("123456789");
  EXPECT_EQ(Crc32(0, {check, 9}), 0xCBF43926u);
  EXPECT_EQ(Crc32(0, {}), 0u);
  std::mt19937 rng(11);
  std::vector<uint8_t> bytes(70000);
  for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  for (const Crc32Kind kind : {Crc32Kind::kTables, Crc32Kind::kFolding, Crc32Kind::kFolding512}) {
    if (!Crc32Available(kind)) {
      std::printf("skipped: this CPU cannot count CRC-32 way %d\n", static_cast<int>(kind));
      continue;
    }
    // Every length across the vector loops' steps and their tails, then
    // long ones; every alignment; a start of 0 or of a CRC so far.
    for (size_t n = 0; n < 4000; ++n) {
      const size_t at = n % 64;
      const uint32_t from = (n % 3 == 0) ? 0 : static_cast<uint32_t>(rng());
      ASSERT_EQ(Crc32With(kind, from, {bytes.data() + at, n}), Bitwise(from, bytes.data() + at, n))
          << static_cast<int>(kind) << " " << n;
    }
    for (int i = 0; i < 50; ++i) {
      const size_t at = rng() % 64, n = rng() % (bytes.size() - 64);
      const uint32_t from = static_cast<uint32_t>(rng());
      ASSERT_EQ(Crc32With(kind, from, {bytes.data() + at, n}), Bitwise(from, bytes.data() + at, n))
          << static_cast<int>(kind) << " " << n;
    }
    // In pieces as in one.
    const uint32_t half = Crc32With(kind, 0, {bytes.data(), 33333});
    EXPECT_EQ(Crc32With(kind, half, {bytes.data() + 33333, bytes.size() - 33333}),
              Bitwise(0, bytes.data(), bytes.size()));
  }
}

}  // namespace
}  // namespace sonarex::util
