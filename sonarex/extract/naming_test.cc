#include "extract/naming.h"

#include <gtest/gtest.h>

#include <string>

#include "formats/registry.h"

namespace sonarex {
namespace {

TEST(Naming, FileStemsAreSafeNamesMadeFromTheTitle) {
  const struct {
    std::string title, fallback, stem;
  } cases[] = {
      {"  Deep  space  ", "x-1", "Deep  space"},
      {std::string("intro\0\0\0\0", 9), "x-1", "intro"},
      {"AC/DC tune", "x-1", "AC_DC tune"},
      {"../../etc/passwd", "x-1", "_.._etc_passwd"},
      {"...hidden", "x-1", "hidden"},
      {"tab\there\x7f", "x-1", "tabhere"},
      {"caf\x82", "x-1", "caf\xc3\xa9"},  // CP437 0x82 is e acute
      {"", "GAME.DAT-3", "GAME.DAT-3"},
      {std::string("\0\0\0", 3), ".hidden-2", "hidden-2"},
      {"", "un\ntitled\x1b]0;x\a\t.bin-1", "untitled]0;x.bin-1"},  // the scanned file's name
      {"", "c1\xc2\x9b\x9b""31m\xc3\xa9.bin-1", "c131m\xc3\xa9.bin-1"},  // C1, UTF-8 and raw
      {" . ", "", "module"},
      {std::string("Hiscore\0\xff\xff", 10), "x-1", "Hiscore"},  // 0xFF is the no-break space
  };
  for (const auto& c : cases) EXPECT_EQ(FileStem(c.title, c.fallback), c.stem) << c.title;

  // A long title is cut on a character boundary.
  const std::string stem = FileStem(std::string(300, '\x82'), "x");
  EXPECT_LE(stem.size(), kMaxStem);
  EXPECT_EQ(stem.size() % 2, 0u);
}

TEST(Naming, A669IsNamedAfterTheFirstLineOfItsMessage) {
  const std::string line1(36, ' ');
  const std::string line2 = "Song Name -> Boom" + std::string(19, ' ');
  EXPECT_EQ(FirstMessageLine(line1 + line2 + "Composer", 36), line2);
  EXPECT_EQ(FirstMessageLine("short", 36), "short");
  EXPECT_EQ(FirstMessageLine(std::string(108, ' '), 36), line1);
  EXPECT_EQ(ModuleStem(formats::Composer669(), line1 + line2 + "Composer", "GAME.DAT", 3),
            "Song Name -> Boom");
  EXPECT_EQ(ModuleStem(formats::Mod(), line1 + line2, "GAME.DAT", 3),
            "Song Name -> Boom");
  EXPECT_EQ(ModuleStem(formats::Mod(), std::string(20, '\0'), "GAME.DAT", 3), "GAME.DAT-3");
}

TEST(Naming, PadsAreBlanksAndZeroBytesAtEitherEnd) {
  EXPECT_EQ(TrimPads(std::string("  Song\0 x\0\0 ", 12)), std::string("Song\0 x", 7));
  EXPECT_EQ(TrimPads(std::string(" \0 ", 3)), "");
}

}  // namespace
}  // namespace sonarex
