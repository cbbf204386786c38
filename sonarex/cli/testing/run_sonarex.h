#pragma once

// Runs the sonarex binary the tests are built with (SONAREX_BIN) through the
// shell, stdin from /dev/null, and captures what it prints.

#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace sonarex::testing {

struct Outcome {
  int status = -1;  // exit status, or -1 when the run did not exit
  std::string out, err;
};

inline std::string ReadText(const std::string& name) {
  const std::vector<uint8_t> b = ReadBytes(name);
  return std::string(b.begin(), b.end());
}

// Runs sonarex in `cwd` with `args` as the shell splits them; its output goes
// to a folder of its own, so that it never shows among the files listed.
inline Outcome Sonarex(const std::string& cwd, const std::string& args) {
  TempDir io;
  const std::string command = "cd '" + cwd + "' && '" SONAREX_BIN "' " + args + " >'" +
                              io.File("out") + "' 2>'" + io.File("err") + "' </dev/null";
  const int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadText(io.File("out")),
          ReadText(io.File("err"))};
}

// The same in `dir` with plain arguments, one word each (no quote in them).
inline Outcome Sonarex(const TempDir& dir, const std::vector<std::string>& args) {
  std::string words;
  for (const auto& a : args) words += " '" + a + "'";
  return Sonarex(dir.path().string(), words);
}

}  // namespace sonarex::testing
