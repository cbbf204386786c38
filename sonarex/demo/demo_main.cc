// sonarex_demo DIR: writes the demo folder, a game-data file with music
// modules of several formats hidden inside, for sonarex to find.

#include <cstdio>
#include <string>

#include "demo/demo_file.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: sonarex_demo DIR\n", stderr);
    return 2;
  }
  std::string error = sonarex::demo::WriteDemoFolder(argv[1]);
  if (!error.empty()) {
    std::fprintf(stderr, "sonarex_demo: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
