// Writes the starting corpus of fuzz_interactive_scan into the folder given as argument:
// modules of the first formats, alone and inside other bytes, and cut or
// damaged 669 headers.
#include <cstdio>
#include <string>
#include <vector>

#include "modgen/modgen.h"
#include "interactive_scan/fuzz/fuzz_interactive_scan_input.h"
#include "testing/temp_dir.h"

int main(int argc, char** argv) {
  using namespace sonarex::modgen;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  int count = 0;
  const auto seed = [&](std::vector<uint8_t> content, uint8_t answers) {
    static_assert(sonarex::fuzzing::kControlBytes == 4);
    content.insert(content.begin(), {0xFF, 0x01, answers, static_cast<uint8_t>(count)});
    const std::vector<uint8_t>& bytes = content;
    sonarex::testing::WriteBytes(folder + "/seed" + std::to_string(count++), bytes);
  };
  const ModuleOptions small{"seed song", 1, 2, 64};
  for (const char* id : {"M.K.", "FLT4", "M!K!", "6CHN", "8CHN", "FLT8"}) {
    seed(BuildMod(small, id), 1);
  }
  for (Format f : {Format::kStm, Format::kS3m, Format::k669, Format::kMtm, Format::kFar}) {
    seed(Build(f, small), 2);
  }
  ModuleOptions blanks = small;
  blanks.title = "  blank message";
  seed(Build669(blanks), 3);
  std::vector<uint8_t> mixed(300, 0x90);
  for (Format f : {Format::kMod, Format::k669, Format::kS3m, Format::kFar}) {
    const auto m = Build(f, small);
    mixed.insert(mixed.end(), m.begin(), m.end());
  }
  seed(mixed, 4);
  std::vector<uint8_t> cut = Build669(ModuleOptions{"cut", 2, 3, 64});
  cut.resize(120);
  seed(cut, 5);
  std::vector<uint8_t> huge = Build669(small);
  huge[497 + 13 + 3] = 0x7F;  // a sample length near the 32-bit limit
  seed(huge, 6);
  seed({'i', 'f', ' ', ' ', 'M', 'T', 'M'}, 7);
  seed({}, 0);
  return 0;
}
