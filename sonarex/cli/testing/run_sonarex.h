#pragma once

// Runs the sonarex binary the tests are built with (SONAREX_BIN) through the
// shell, stdin from /dev/null, and captures what it prints.

#include <sched.h>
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

// Runs of sonarex on one core while it lives: the one of the cores this
// process may use that comes first.
class OnOneCore {
 public:
  OnOneCore() {
    ::sched_getaffinity(0, sizeof saved_, &saved_);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &saved_)) {
        CPU_SET(cpu, &one);
        break;
      }
    }
    ::sched_setaffinity(0, sizeof one, &one);
  }
  ~OnOneCore() { ::sched_setaffinity(0, sizeof saved_, &saved_); }
  OnOneCore(const OnOneCore&) = delete;
  OnOneCore& operator=(const OnOneCore&) = delete;

 private:
  cpu_set_t saved_{};
};

}  // namespace sonarex::testing
