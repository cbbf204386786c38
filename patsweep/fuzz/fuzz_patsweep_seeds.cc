// Writes the starting corpus of fuzz_patsweep into the folder given as its argument.
#include <cstdint>
#include <cstdio>
#include <string>

#include "mod_builder.h"

int main(int argc, char** argv) {
  using patsweep::testing::ModBuilder;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  int n = 0;
  // Two bytes ahead of each module: the failing call of the replace (0: none), and
  // its error with the keep-backup bit.
  auto put = [&](const ModBuilder& b, std::uint8_t failAt = 0, std::uint8_t error = 0) {
    std::vector<std::uint8_t> bytes{failAt, error};
    const auto mod = b.Bytes();
    bytes.insert(bytes.end(), mod.begin(), mod.end());
    patsweep::testing::WriteFile(dir + "/seed" + std::to_string(n++) + ".mod", bytes);
  };
  put(ModBuilder());
  put(ModBuilder().Song({0, 3, 0}, 3).Order(40, 5).Sample(1, 20).Sample(2, 8).Note(3, 1, 2, 2));
  put(ModBuilder("6CHN").Song({1, 0}, 2).Sample(4, 30).Note(1, 63, 5, 4).Trailing(7));
  put(ModBuilder("FLT8").Song({2}, 1).Sample(31, 5).Note(2, 0, 7, 31));
  put(ModBuilder("M!K!").Restart(0).Sample(3, 3).Cell(0, 5, 1, {0x20, 0, 0x30, 0}));
  put(ModBuilder("8CHN").SongLength(128).Order(127, 2).Sample(9, 16).Note(0, 9, 3, 9));
  // A reducible module with the backup link failing (so copied), a write failing, and
  // the backup kept.
  const ModBuilder reducible = ModBuilder().Order(1, 1).Sample(1, 40).Sample(2, 8).Note(0, 0, 0, 2);
  put(reducible, 2, 2);
  put(reducible, 6, 1);
  put(reducible, 0, 0x80);
  return 0;
}
