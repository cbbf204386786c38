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
