// The ID table and the scan options are the format registry's.

#include "find/module_ids.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "formats/registry.h"

namespace sonarex {
namespace {

// The IDs in registry order, then the formats found by their fields (the
// finder's probes follow its IDs).
TEST(Ids, EveryIdOfEveryFormatInRegistryOrder) {
  const auto ids = ModuleIds();
  size_t at = 0;
  for (const bool by_fields : {false, true}) {
    for (const formats::Format* format : formats::Registry()) {
      for (const formats::Id& id : format->ids) {
        if (id.bytes.empty() != by_fields) continue;
        ASSERT_LT(at, ids.size());
        EXPECT_EQ(ids[at].format, format);
        EXPECT_EQ(ids[at].id, &id);
        EXPECT_EQ(ids[at].bytes, id.bytes);
        EXPECT_EQ(ids[at].offset, id.offset);
        EXPECT_EQ(OptionNames()[static_cast<size_t>(ids[at].option)], id.option);
        EXPECT_EQ(id.bytes.empty(), !id.fields.empty()) << format->type;
        ++at;
      }
    }
  }
  EXPECT_EQ(at, ids.size());
}

TEST(Ids, OptionsAreTheDistinctOptionNamesAndEnableTheirIds) {
  const auto names = OptionNames();
  EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()).size(), names.size());
  ASSERT_LE(names.size(), sizeof(OptionSet) * 8);
  // The options of the formats described first keep their order and bits.
  ASSERT_GE(names.size(), 9u);
  const std::string_view first[] = {"mod4", "mod6",  "mod8", "stm", "s3m",
                                    "669t", "669ut", "mtm",  "far"};
  for (size_t j = 0; j < std::size(first); ++j) EXPECT_EQ(names[j], first[j]);

  const auto ids = ModuleIds();
  for (size_t j = 0; j < names.size(); ++j) {
    OptionSet options = 0;
    std::string bad;
    ASSERT_TRUE(ParseOptions(std::string(names[j]), &options, &bad));
    EXPECT_EQ(options, OptionSet{1} << j);
    const IdMask mask = IdsForOptions(options);
    for (size_t i = 0; i < ids.size(); ++i) {
      EXPECT_EQ((mask >> i & 1) != 0, ids[i].id->option == names[j]) << ids[i].bytes;
    }
  }
  OptionSet all = 0;
  std::string bad;
  ASSERT_TRUE(ParseOptions("ALL", &all, &bad));
  ASSERT_LT(ids.size(), sizeof(IdMask) * 8);
  EXPECT_EQ(IdsForOptions(all), (IdMask{1} << ids.size()) - 1);
  EXPECT_FALSE(ParseOptions("mod4,,s3m", &all, &bad));
  EXPECT_EQ(bad, "");
  EXPECT_FALSE(ParseOptions("mod4,nosuch", &all, &bad));
  EXPECT_EQ(bad, "nosuch");
}

// This test is built with the layout made at build time, which the finder
// takes: the one a finder of the same IDs makes.
TEST(Ids, TheFinderTakesTheLayoutMadeAtBuildTime) {
  ASSERT_NE(RegistryLayout, nullptr);
  const std::vector<std::string> ids = ModuleIdStrings();
  const find::Finder made(ids, ModuleIdProbes());
  const find::Finder& finder = ModuleIdFinder();
  EXPECT_EQ(RegistryLayout()->ids.size(), ids.size());
  EXPECT_EQ(finder.fingerprint_bytes(), made.fingerprint_bytes());
  for (size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(finder.bucket(static_cast<int>(i)), made.bucket(static_cast<int>(i))) << ids[i];
    EXPECT_EQ(finder.anchor(static_cast<int>(i)), made.anchor(static_cast<int>(i))) << ids[i];
  }
}

}  // namespace
}  // namespace sonarex
