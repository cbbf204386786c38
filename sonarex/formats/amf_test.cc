#include "modgen/amf.h"

#include <gtest/gtest.h>

#include "formats/format_testing.h"
#include "formats/registry.h"

namespace sonarex::formats {
namespace {

using Bytes = std::vector<uint8_t>;

struct Case {
  size_t at;
  std::vector<uint8_t> bytes;
  const char* reason;
};

void ExpectReasons(const Bytes& module, size_t id_index, std::span<const Case> cases) {
  for (const Case& c : cases) {
    Bytes bad = module;
    std::copy(c.bytes.begin(), c.bytes.end(), bad.begin() + static_cast<std::ptrdiff_t>(c.at));
    const Check check = testing::CheckInMemory(Amf(), id_index, bad, 0);
    EXPECT_FALSE(check.valid) << c.reason;
    EXPECT_EQ(check.reason, c.reason);
  }
}

modgen::ModuleOptions Options() {
  modgen::ModuleOptions o;
  o.patterns = 2;
  o.samples = 2;
  o.sample_length = 100;
  return o;
}

TEST(Amf, RejectsDsmiNearMissesWithTheirReasons) {
  // Version 14, 2 samples, 2 orders of 4 channels, 8 tracks: pannings at 41,
  // orders at 75 (10 bytes each), sample headers at 95 (65 bytes each).
  const Case cases[] = {
      {3, {15}, "version 15 (1, 8-14)"},
      {3, {7}, "version 7 (1, 8-14)"},
      {36, {0}, "sample count 0 (1-255)"},
      {37, {0}, "order count 0 (1-255)"},
      {38, {0, 0}, "track count 0 (1-65535)"},
      {40, {0}, "channel count 0 (1-32)"},
      {40, {33}, "channel count 33 (1-32)"},
      {41 + 4, {65}, "channel 5 panning 65 (-64-64, 100)"},
      {75 + 2 + 6, {9, 0}, "order 0 track 9 (0-8)"},
      {95 + 46, {3}, "sample 1 data index 3 (0-2)"},
      {95 + 65 + 56, {65}, "sample 2 volume 65 (0-64)"},
  };
  ExpectReasons(modgen::BuildAmf(Options()), 0, cases);
}

TEST(Amf, PlausibleRejectsChanceFindsOfTheShortIdFromTheirFirstBytes) {
  const Bytes module = modgen::BuildAmf(Options());
  const Id& id = Amf().ids[0];
  struct Probe {
    size_t at;
    uint8_t value;
  };
  for (const Probe p :
       {Probe{3, 0}, Probe{3, 'x'}, Probe{36, 0}, Probe{37, 0}, Probe{40, 0}, Probe{40, 40}}) {
    Bytes bad = module;
    bad[p.at] = p.value;
    EXPECT_FALSE(Amf().plausible(id, std::span(bad).first(41))) << p.at;
    EXPECT_FALSE(testing::CheckInMemory(Amf(), 0, bad, 0).valid) << p.at;
  }
}

TEST(Amf, RejectsAsylumNearMissesWithTheirReasons) {
  const Case cases[] = {
      {20, {'W'}, "no ASYLUM Music Format V1.0 signature at 0"},
      {24, {' '}, "no ASYLUM Music Format V1.0 signature at 0"},
      {34, {65}, "sample count 65 (0-64)"},
  };
  ExpectReasons(modgen::BuildAsylumAmf(Options()), 1, cases);
  // The pre-test turns each down from the head alone.
  for (size_t c = 0; c < 3; ++c) {
    Bytes bad = modgen::BuildAsylumAmf(Options());
    std::copy(cases[c].bytes.begin(), cases[c].bytes.end(),
              bad.begin() + static_cast<std::ptrdiff_t>(cases[c].at));
    EXPECT_FALSE(Amf().plausible(Amf().ids[1], std::span(bad).first(38))) << cases[c].reason;
  }
}

}  // namespace
}  // namespace sonarex::formats
