// Running a program as the tests and the benchmark need it: in a folder, with its
// standard output and standard error captured, optionally without root's rights or with a file size
// limit.
#pragma once

#include <sys/resource.h>

#include <string>
#include <vector>

namespace patsweep::testing {

struct RunOptions {
  std::string cwd;  // empty: the current folder
  // Run as the unprivileged user "nobody" when started as root, so that file
  // permissions bind the program as they bind a normal user.
  bool unprivileged = false;
  // Largest file the program may write (RLIMIT_FSIZE); negative for no limit. Writes
  // beyond it fail with EFBIG instead of raising SIGXFSZ.
  long long fileSizeLimit = -1;
};

struct RunResult {
  int exitCode = -1;  // the exit status, or -signal when the program was killed
  std::string out;    // everything written to standard output
  std::string err;    // everything written to standard error
  rusage usage{};     // the program's resource use, peak RSS included
};

RunResult RunProgram(const std::vector<std::string>& argv, const RunOptions& options = {});

// Starts a program in `cwd` with its output and errors discarded; returns its process
// id for the caller to signal and wait for.
int StartProgram(const std::vector<std::string>& argv, const std::string& cwd);

// The uid and gid used for RunOptions::unprivileged.
inline constexpr unsigned kNobody = 65534;

}  // namespace patsweep::testing
