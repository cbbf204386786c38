#include "cli/command_line.h"

#include <cstdio>

namespace sonarex::cli {

int RunCommandLine(int argc, char** argv) {
  (void)argc;
  (void)argv;
  std::fputs("usage: sonarex\n", stderr);
  return 2;
}

}  // namespace sonarex::cli
