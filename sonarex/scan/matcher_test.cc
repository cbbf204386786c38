#include "scan/matcher.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace sonarex {
namespace {

std::vector<uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

const find::FinderKind kKinds[] = {find::FinderKind::kPortable, find::FinderKind::kSsse3,
                                   find::FinderKind::kAvx2, find::FinderKind::kAvx512};

// Every implementation this machine runs must give the reference's answer.
void ExpectSameAsReference(const std::vector<uint8_t>& block, SignatureMask mask) {
  const FoundPositions want = FindSignaturesReference(block, mask);
  for (find::FinderKind kind : kKinds) {
    if (!find::FinderKindAvailable(kind)) continue;
    ASSERT_EQ(FindSignaturesWith(kind, block, mask), want)
        << "kind " << static_cast<int>(kind) << ", mask " << mask << ", size " << block.size();
  }
  ASSERT_EQ(FindSignatures(block, mask), want);
}

TEST(MatcherTest, ReferenceFindsFirstOccurrenceOfEachEnabledId) {
  const auto block = Bytes("xxif  yyMTMzzifM.K.MTM");
  const FoundPositions found = FindSignaturesReference(block, kAllSignatures);
  EXPECT_EQ(found[0], 16);  // "M.K."
  EXPECT_EQ(found[8], 3);   // "if", the first of two
  EXPECT_EQ(found[9], 3);   // "if  " at the same place
  EXPECT_EQ(found[10], 9);  // the first "MTM"
  EXPECT_EQ(found[7], 0);
  EXPECT_EQ(FindSignaturesReference(block, 0)[8], 0);
}

TEST(MatcherTest, CraftedBlocksMatchReference) {
  const std::vector<std::string> cases = {
      "",
      "i",
      "if",
      "if ",
      "if  ",
      "xif",
      "M.K",
      "FAR\xFE",
      "FAR\xFF FAR\xFE",
      "BMOD2ST",
      "BMOD2STM",
      "iif  if",
      "FLT4FLT8FLT4FLT8",
      "M!K!M.K.MTMM.K.",
      "6CHN8CHNSCRMSCR",
      "MTMTM",
      "ifififif  if  ",
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c);
    for (SignatureMask mask :
         {kAllSignatures, SignatureMask{0x0100}, SignatureMask{0x0200}, SignatureMask{0x0A55}}) {
      ExpectSameAsReference(Bytes(c), mask);
    }
  }
}

// IDs placed at the ends of blocks of every length around the vector widths,
// so that each leftover path of each implementation sees them.
TEST(MatcherTest, IdsAtBlockEdgesMatchReference) {
  for (const Signature& sig : kSignatures) {
    for (size_t len = sig.id.size(); len <= 200; ++len) {
      std::vector<uint8_t> block(len, 'x');
      std::copy(sig.id.begin(), sig.id.end(), block.end() - static_cast<long>(sig.id.size()));
      ExpectSameAsReference(block, kAllSignatures);
      std::vector<uint8_t> front(len, 'x');
      std::copy(sig.id.begin(), sig.id.end(), front.begin());
      ExpectSameAsReference(front, kAllSignatures);
      // The ID cut by the block's end by one byte is not found.
      block.pop_back();
      ExpectSameAsReference(block, kAllSignatures);
    }
  }
}

TEST(MatcherTest, RandomBlocksMatchReference) {
  std::mt19937 rng(12345);
  // Mostly bytes of the IDs, so that prefixes, overlaps and repeats abound.
  const std::string alphabet =
      "M.K!FLT468CHNBO2SRif \xFE"
      "A";
  for (int round = 0; round < 3000; ++round) {
    const size_t len = rng() % (round < 2000 ? 300 : 32001);
    std::vector<uint8_t> block(len);
    const bool any_byte = round % 3 == 0;
    for (auto& b : block) {
      b = any_byte ? static_cast<uint8_t>(rng())
                   : static_cast<uint8_t>(alphabet[rng() % alphabet.size()]);
    }
    // Plant whole IDs at random places, some twice.
    for (int k = static_cast<int>(rng() % 6); k > 0 && len > 8; --k) {
      const auto& id = kSignatures[rng() % kSignatureCount].id;
      const size_t at = rng() % (len - id.size() + 1);
      std::copy(id.begin(), id.end(), block.begin() + static_cast<long>(at));
    }
    ExpectSameAsReference(block, static_cast<SignatureMask>(rng() & kAllSignatures));
    ExpectSameAsReference(block, kAllSignatures);
  }
}

}  // namespace
}  // namespace sonarex
