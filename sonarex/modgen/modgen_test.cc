#include "modgen/modgen.h"

#include <gtest/gtest.h>

#include "find/module_ids.h"

namespace sonarex::modgen {
namespace {

// The scans rely on each module holding its own identification at its
// place and no other ID of the registry, so that tests can count finds
// exactly.
TEST(ModgenTest, EachModuleCarriesOnlyItsOwnIdentification) {
  struct Case {
    std::vector<uint8_t> bytes;
    std::vector<std::string> ids;  // expected, all at the ID offset
    int id_offset;
  };
  const ModuleOptions o{"Title", 3, 4, 2000};
  ModuleOptions blanks = o;
  blanks.title = "  Blank start";
  const std::vector<Case> cases = {
      {BuildMod(o, "M.K."), {"M.K.", "M.K.", "M.K."}, 1080},  // ProTracker's, NoiseRunner's, Unic's
      {BuildMod(o, "FLT4"), {"FLT4"}, 1080},
      {BuildMod(o, "M!K!"), {"M!K!"}, 1080},
      {BuildMod(o, "6CHN"), {"6CHN"}, 1080},
      {BuildMod(o, "8CHN"), {"8CHN"}, 1080},
      {BuildMod(o, "FLT8"), {"FLT8"}, 1080},
      {BuildStm(o), {"BMOD2STM"}, 20},
      {BuildS3m(o), {"SCRM", "SCRM"}, 44},  // the IDs of S3M and STX, which tells it apart
      {Build669(o), {"if"}, 0},
      {Build669(blanks), {"if", "if  "}, 0},
      {BuildMtm(o), {"MTM"}, 0},
      {BuildFar(o), {"FAR\xFE"}, 0},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& c = cases[i];
    std::vector<find::IdHit> hits;
    ModuleIdFinder().FindReference(c.bytes, find::kAllIds, 0, hits);
    std::vector<std::string> found;
    for (const find::IdHit& hit : hits) {
      // A probe's place is no ID: the check of the format without an ID
      // tells it from a module.
      if (ModuleIds()[static_cast<size_t>(hit.id)].bytes.empty()) continue;
      EXPECT_EQ(hit.position, c.id_offset) << ModuleIds()[static_cast<size_t>(hit.id)].bytes;
      found.emplace_back(ModuleIds()[static_cast<size_t>(hit.id)].bytes);
    }
    EXPECT_EQ(found, c.ids);
  }
}

TEST(ModgenTest, SizesFollowTheHeaders) {
  const ModuleOptions o{"x", 22, 5, 1000};
  EXPECT_EQ(Build669(o).size(), 497u + 25 * 5 + 1536 * 22 + 5 * 1000);
  // A MOD pattern takes 64 rows of 4 bytes per channel: 1024 for 4 channels, 1536 for 6, 2048 for
  // 8.
  EXPECT_EQ(BuildMod(o, "M.K.").size(), 1084u + 22 * 1024 + 5 * 1000);
  EXPECT_EQ(BuildMod(o, "6CHN").size(), 1084u + 22 * 1536 + 5 * 1000);
  EXPECT_EQ(BuildMod(o, "FLT8").size(), 1084u + 22 * 2048 + 5 * 1000);
  EXPECT_THROW(BuildMod(o, "XXXX"), std::invalid_argument);
  EXPECT_THROW(Build669(ModuleOptions{"x", 0, 1, 2}), std::invalid_argument);
}

TEST(ModgenTest, TitlesSitInTheirFields) {
  const ModuleOptions o{"My Song", 1, 1, 64};
  auto text = [](const std::vector<uint8_t>& b, size_t at, size_t n) {
    return std::string(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n));
  };
  EXPECT_EQ(text(BuildMod(o), 0, 7), "My Song");
  EXPECT_EQ(text(BuildS3m(o), 0, 7), "My Song");
  EXPECT_EQ(text(BuildMtm(o), 4, 7), "My Song");
  EXPECT_EQ(text(Build669(o), 2, 9), "My Song  ");  // the message is padded with blanks
  EXPECT_EQ(text(BuildFar(o), 0, 11), "FAR\xFEMy Song");
}

}  // namespace
}  // namespace sonarex::modgen
