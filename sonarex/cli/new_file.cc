#include "cli/new_file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace sonarex::cli {

namespace {

// The temporary file in progress, for the signal handler.
char g_temp[PATH_MAX + 1];
volatile sig_atomic_t g_have_temp = 0;
// A signal caught while a step is guarded, and whether one is: the step's
// end acts on it. Every thread the program starts blocks these signals, so
// the handler runs on the main thread, which sets and clears the guard.
std::atomic<int> g_pending{0};
std::atomic<int> g_guarded{0};
static_assert(std::atomic<int>::is_always_lock_free, "used in a signal handler");

void EndBySignal(int sig) {
  if (g_have_temp != 0) ::unlink(g_temp);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// Either the handler sees no guard or the guard's end sees the signal
// (both may act: removing the file twice is harmless).
void OnSignal(int sig) {
  g_pending.store(sig);
  if (g_guarded.load() == 0) EndBySignal(sig);
}

// Holds off the signals' action while the temporary file is made, named or
// removed, the steps during which g_temp does not say what is on disk.
class SignalGuard {
 public:
  SignalGuard() { g_guarded.store(1); }
  ~SignalGuard() {
    g_guarded.store(0);
    if (const int sig = g_pending.load(); sig != 0) EndBySignal(sig);
  }
  SignalGuard(const SignalGuard&) = delete;
  SignalGuard& operator=(const SignalGuard&) = delete;
};

void Publish(const std::string& temp) {
  g_have_temp = 0;
  if (temp.size() > PATH_MAX) return;
  std::memcpy(g_temp, temp.c_str(), temp.size() + 1);
  g_have_temp = 1;
}

std::string Join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

mode_t CurrentUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

}  // namespace

NewFile::~NewFile() { Abandon(); }

int NewFile::Begin(const std::string& dir) {
  Abandon();
  const SignalGuard guard;
  dir_ = dir.empty() ? "." : dir;
  // An unnamed file where the file system makes one: nothing is left behind
  // however the program ends, even by SIGKILL. Linking it in by its /proc
  // name needs /proc.
  static const bool proc = ::access("/proc/self/fd", X_OK) == 0;
  if (proc) {
    const int fd = ::open(dir_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd >= 0) {
      fd_ = fd;
      unnamed_ = true;
      return 0;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
  }
  std::string pattern = Join(dir_, ".sonarex-XXXXXX");
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) return errno;
  fd_ = fd;
  temp_ = pattern;
  Publish(temp_);
  // mkstemp makes the file private; an extracted module gets the usual mode.
  ::fchmod(fd_, 0666 & ~CurrentUmask());
  return 0;
}

int NewFile::Write(std::span<const uint8_t> data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return ENOSPC;
    data = data.subspan(static_cast<size_t>(n));
  }
  return 0;
}

int NewFile::LinkAs(const std::string& path) {
  if (unnamed_) {
    // Never replaces: EEXIST when the name is taken.
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0
                                                                                            : errno;
  }
  if (::link(temp_.c_str(), path.c_str()) == 0) {
    ::unlink(temp_.c_str());
    return 0;
  }
  const int err = errno;
  if (err != EPERM && err != ENOTSUP && err != EOPNOTSUPP && err != EMLINK) return err;
  // File systems without hard links: rename, refusing to replace.
  if (::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // Neither: claim the name with an empty file of our own, then move onto it.
  const int claim = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (claim < 0) return errno;
  ::close(claim);
  if (::rename(temp_.c_str(), path.c_str()) != 0) {
    const int e = errno;
    ::unlink(path.c_str());
    return e;
  }
  return 0;
}

int NewFile::Commit(const std::string& stem, const std::string& ext, std::string* path,
                    NameNumbers* numbers) {
  const SignalGuard guard;
  // A named temporary file is closed before it is named; an unnamed one
  // can only be linked in while open, and is closed after.
  if (!unnamed_) {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return errno;
  }
  constexpr int kLastNumber = 99999;
  int* next = nullptr;
  if (numbers != nullptr) {
    next = &(*numbers)[Join(dir_, stem) + '\n' + ext];
    *next = std::max(*next, 1);
  }
  for (int n = next != nullptr ? *next : 1; n <= kLastNumber; ++n) {
    const std::string name = n == 1 ? stem + ext : stem + "-" + std::to_string(n) + ext;
    const std::string full = Join(dir_, name);
    const int err = LinkAs(full);
    if (err == EEXIST) continue;
    if (next != nullptr) *next = n;  // every number below n is taken
    if (err != 0) return err;
    if (next != nullptr) *next = n + 1;
    if (unnamed_) {
      const int fd = fd_;
      fd_ = -1;
      unnamed_ = false;
      if (::close(fd) != 0) {
        const int e = errno;
        ::unlink(full.c_str());
        return e;
      }
    }
    g_have_temp = 0;
    temp_.clear();
    *path = full;
    return 0;
  }
  if (next != nullptr) *next = kLastNumber + 1;
  return EEXIST;
}

void NewFile::Abandon() {
  const SignalGuard guard;
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  unnamed_ = false;
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    g_have_temp = 0;
    temp_.clear();
  }
}

void NewFile::RemoveOnSignals() {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::sigaction(sig, &action, nullptr);
}

CopyResult CopyInto(NewFile& out, int fd, int64_t start, int64_t length, std::span<uint8_t> buffer,
                    const std::function<void(std::span<const uint8_t>)>& seen) {
  CopyResult r;
  while (r.copied < length) {
    const auto want = static_cast<size_t>(
        std::min<int64_t>(length - r.copied, static_cast<int64_t>(buffer.size())));
    const ssize_t n = ::pread(fd, buffer.data(), want, start + r.copied);
    if (n < 0) {
      if (errno == EINTR) continue;
      r.read_error = errno;
      break;
    }
    if (n == 0) break;  // the file ends here now
    if (seen) seen(buffer.first(static_cast<size_t>(n)));
    r.write_error = out.Write(buffer.first(static_cast<size_t>(n)));
    if (r.write_error != 0) break;
    r.copied += n;
  }
  return r;
}

CopyResult CopyInto(NewFile& out, std::span<const uint8_t> bytes, int64_t start, int64_t length,
                    size_t block, const std::function<void(std::span<const uint8_t>)>& seen) {
  CopyResult r;
  const int64_t size = std::ssize(bytes);
  length = std::clamp<int64_t>(length, 0, std::max<int64_t>(0, size - start));
  while (r.copied < length) {
    const std::span<const uint8_t> piece = bytes.subspan(
        static_cast<size_t>(start + r.copied),
        static_cast<size_t>(std::min<int64_t>(length - r.copied, static_cast<int64_t>(block))));
    if (seen) seen(piece);
    r.write_error = out.Write(piece);
    if (r.write_error != 0) break;
    r.copied += std::ssize(piece);
  }
  return r;
}

}  // namespace sonarex::cli
