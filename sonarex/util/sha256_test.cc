#include "util/sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace sonarex::util {
namespace {

TEST(Sha256, KnownDigestsInPiecesOfAnySize) {
  struct Case {
    std::string data;
    std::string digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Sha256::Kind kind : {Sha256::Kind::kPortable, Sha256::Kind::kShaNi}) {
    if (!Sha256::Available(kind)) {
      std::printf("this processor has no SHA instructions: only the portable rounds are tested\n");
      continue;
    }
    for (const auto& c : cases) {
      for (size_t piece : {size_t{1}, size_t{63}, size_t{64}, size_t{97}, size_t{1} << 20}) {
        Sha256 sha(kind);
        const auto* data = reinterpret_cast<const uint8_t*>(c.data.data());
        for (size_t at = 0; at < c.data.size(); at += piece) {
          sha.Update({data + at, std::min(piece, c.data.size() - at)});
        }
        EXPECT_EQ(Sha256::Hex(sha.Finish()), c.digest) << c.data.size() << " in " << piece;
      }
    }
  }
}

}  // namespace
}  // namespace sonarex::util
