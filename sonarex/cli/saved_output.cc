#include "cli/saved_output.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace sonarex::cli {

namespace {

char g_temp[PATH_MAX + 1];
volatile sig_atomic_t g_have_temp = 0;

void OnSignal(int sig) {
  if (g_have_temp != 0) ::unlink(g_temp);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

}  // namespace

SavedOutput::~SavedOutput() {
  if (!temp_.empty()) {
    g_have_temp = 0;
    ::unlink(temp_.c_str());
  }
}

int SavedOutput::Begin(const std::string& path) {
  path_ = path;
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string temp = dir + "." + name + ".XXXXXX";
  if (temp.size() > PATH_MAX) return ENAMETOOLONG;
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return errno;
  // mkstemp makes it 0600; the output is an ordinary file.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  std::memcpy(g_temp, temp.c_str(), temp.size() + 1);
  g_have_temp = 1;
  temp_ = temp;
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::signal(sig, OnSignal);
  std::fflush(stdout);
  const int err = ::dup2(fd, STDOUT_FILENO) < 0 ? errno : 0;
  ::close(fd);
  return err;
}

int SavedOutput::Commit() {
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) return errno != 0 ? errno : EIO;
  if (::fsync(STDOUT_FILENO) != 0 && errno != EINVAL) return errno;
  if (::rename(temp_.c_str(), path_.c_str()) != 0) return errno;
  g_have_temp = 0;
  temp_.clear();
  return 0;
}

}  // namespace sonarex::cli
