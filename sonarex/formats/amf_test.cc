/*
 * Builds AMF modules in memory and holds two steps of the format to them: the quick plausible test
 * on leading bytes and the full check that measures a module. One test turns a version 14 module
 * into version 10 and expects its exact size. The others spoil one byte per probe, under the first
 * ID and then the second, and both steps must refuse the result.
 */
#include "modgen/amf.h"

#include <gtest/gtest.h>

#include "formats/format_testing.h"
#include "formats/registry.h"

namespace sonarex::formats {
namespace {

using Bytes = std::vector<uint8_t>;

modgen::ModuleOptions Options() {
  modgen::ModuleOptions o;
  o.patterns = 2;
  o.samples = 2;
  o.sample_length = 100;
  return o;
}

// A version 10 module made from the built version 14 one: 16 channel map
// bytes, no tempo and speed, no row counts in the orders, and sample
// headers of the new layout or, as one converter wrote them, cut to the
// old size.
Bytes Version10(const Bytes& v14, bool short_sample_headers) {
  const modgen::ModuleOptions o = Options();
  Bytes v(v14.begin(), v14.begin() + 41);
  v[3] = 10;
  v.insert(v.end(), 16, 0);
  // Offset of the first order in the version 14 bytes: 75, past the 32 channel bytes and 2 for
  // tempo and speed. With two patterns the sample headers then start at 95, and what follows them
  // at 225.
  size_t at = 41 + 32 + 2;
  for (int p = 0; p < o.patterns; ++p, at += 10)
    v.insert(v.end(), v14.begin() + at + 2, v14.begin() + at + 10);
  for (int s = 0; s < o.samples; ++s, at += 65) {
    v.insert(v.end(), v14.begin() + at, v14.begin() + at + (short_sample_headers ? 59 : 65));
  }
  v.insert(v.end(), v14.begin() + at, v14.end());
  return v;
}

TEST(Amf, MeasuresVersion10WithSampleHeadersOfEitherSize) {
  const Bytes v14 = modgen::BuildAmf(Options());
  for (const bool short_headers : {false, true}) {
    const Bytes module = Version10(v14, short_headers);
    const Check check = testing::CheckInMemory(Amf(), 0, module, 0);
    ASSERT_TRUE(check.valid) << check.reason;
    EXPECT_EQ(check.length, static_cast<int64_t>(module.size())) << short_headers;
    const testing::PlayerView view = testing::LoadInPlayer(module);
    // A build without a player reports the view as not available, which also passes.
    EXPECT_TRUE(view.loaded || !view.available) << short_headers;
  }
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
    // The probes at 40 change the last of the 41 bytes handed over.
    EXPECT_FALSE(Amf().plausible(id, std::span(bad).first(41))) << p.at;
    EXPECT_FALSE(testing::CheckInMemory(Amf(), 0, bad, 0).valid) << p.at;
  }
}

TEST(Amf, PlausibleRejectsNearMissesOfTheAsylumSignatureFromTheirFirstBytes) {
  struct Probe {
    size_t at;
    uint8_t value;
  };
  for (const Probe p : {Probe{20, 'W'}, Probe{24, ' '}, Probe{34, 65}}) {
    Bytes bad = modgen::BuildAsylumAmf(Options());
    bad[p.at] = p.value;
    EXPECT_FALSE(Amf().plausible(Amf().ids[1], std::span(bad).first(38))) << p.at;
    EXPECT_FALSE(testing::CheckInMemory(Amf(), 1, bad, 0).valid) << p.at;
  }
}

}  // namespace
}  // namespace sonarex::formats
