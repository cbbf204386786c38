#include "cli/saved_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace sonarex::cli {

int SavedOutput::Begin(const std::string& path) {
  path_ = path;
  const size_t slash = path.rfind('/');
  NewFile::RemoveOnSignals();
  if (const int err = file_.Begin(slash == std::string::npos ? "" : path.substr(0, slash + 1));
      err != 0) {
    return err;
  }
  std::fflush(stdout);
  return ::dup2(file_.fd(), STDOUT_FILENO) < 0 ? errno : 0;
}

int SavedOutput::Commit() {
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) return errno != 0 ? errno : EIO;
  if (::fsync(STDOUT_FILENO) != 0 && errno != EINVAL) return errno;
  return file_.CommitAs(path_, /*replace=*/true);
}

}  // namespace sonarex::cli
