#include "extract/new_file.h"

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
#include <chrono>
#include <cstring>

namespace sonarex {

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

// A name no file of the folder is likely to have: ".sonarex-" and six
// letters or digits, drawn anew for every try.
std::string TempName() {
  static std::atomic<uint64_t> counter{0};
  uint64_t x = counter.fetch_add(1) * 0x9E3779B97F4A7C15ull ^
               static_cast<uint64_t>(::getpid()) << 32 ^
               static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  x ^= x >> 31;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 27;
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string name = ".sonarex-";
  for (int i = 0; i < 6; ++i, x /= 62) name += kLetters[x % 62];
  return name;
}

}  // namespace

NewFile::~NewFile() { Abandon(); }

int NewFile::Begin(const std::string& dir) {
  Abandon();
  // A write past a file size limit is to fail ("Disk full") rather than end
  // the program with SIGXFSZ.
  static const bool xfsz_ignored = [] { return ::signal(SIGXFSZ, SIG_IGN) != SIG_ERR; }();
  (void)xfsz_ignored;
  const SignalGuard guard;
  dir_ = dir.empty() ? "." : dir;
  size_ = 0;
  // Unnamed where the file system allows: nothing is left behind however the
  // program ends, even by SIGKILL.
  if (const int fd = fs_.OpenUnnamed(dir_); fd >= 0) {
    fd_ = fd;
    unnamed_ = true;
    return 0;
  }
  if (errno != EOPNOTSUPP) return errno;
  int err = EEXIST;
  for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
    const std::string name = Join(dir_, TempName());
    // The file gets the usual mode of a new file: 0666 less the umask.
    const int fd = fs_.Open(name, O_RDWR | O_CREAT | O_EXCL);
    if (fd < 0) {
      err = errno;
      continue;
    }
    fd_ = fd;
    temp_ = name;
    if (fs_.RealDescriptors()) Publish(temp_);
    return 0;
  }
  return err;
}

int NewFile::Write(std::span<const uint8_t> data) {
  size_t written = 0;
  const int err = fs_.WriteFully(fd_, size_, data, &written);
  size_ += static_cast<int64_t>(written);
  return err;
}

int64_t NewFile::KernelCopy(int fd, int64_t offset, int64_t size) {
  if (!fs_.RealDescriptors()) return -1;
  for (;;) {
    loff_t in_at = offset;
    loff_t out_at = size_;
    const ssize_t n = ::copy_file_range(fd, &in_at, fd_, &out_at, static_cast<size_t>(size), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    size_ += n;
    return n;
  }
}

int NewFile::Close() {
  if (fd_ < 0) return 0;
  const int fd = fd_;
  fd_ = -1;
  unnamed_ = false;
  return fs_.Close(fd) != 0 ? errno : 0;
}

int NewFile::LinkAndClose(const std::string& path) {
  if (fs_.LinkOpen(fd_, path) != 0) return errno;
  if (const int err = Close(); err != 0) {
    fs_.Unlink(path);
    return err;
  }
  return 0;
}

int NewFile::LinkAs(const std::string& path) {
  if (unnamed_) return LinkAndClose(path);
  if (fs_.Link(temp_, path) == 0) {
    fs_.Unlink(temp_);
    return 0;
  }
  const int err = errno;
  if (err != EPERM && err != ENOTSUP && err != EOPNOTSUPP && err != EMLINK) return err;
  // File systems without hard links: rename, refusing to replace.
  if (fs_.Rename(temp_, path, /*replace=*/false) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // Neither: claim the name with an empty file of our own, then move onto it.
  const int claim = fs_.Open(path, O_WRONLY | O_CREAT | O_EXCL);
  if (claim < 0) return errno;
  fs_.Close(claim);
  if (fs_.Rename(temp_, path, /*replace=*/true) != 0) {
    const int e = errno;
    fs_.Unlink(path);
    return e;
  }
  return 0;
}

int NewFile::Commit(const std::string& stem, const std::string& ext, std::string* path,
                    NameNumbers* numbers) {
  const SignalGuard guard;
  // An unnamed file is linked in while open, and closed once named.
  if (!unnamed_) {
    if (const int err = Close(); err != 0) return err;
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
    g_have_temp = 0;
    temp_.clear();
    *path = full;
    return 0;
  }
  if (next != nullptr) *next = kLastNumber + 1;
  return EEXIST;
}

int NewFile::CommitAs(const std::string& path, bool replace) {
  const SignalGuard guard;
  if (unnamed_ && replace) {
    // Only a named file can take another's place in one step: a temporary
    // name first.
    int err = EEXIST;
    for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
      const std::string name = Join(dir_, TempName());
      if (fs_.LinkOpen(fd_, name) == 0) {
        err = 0;
        unnamed_ = false;
        temp_ = name;
        if (fs_.RealDescriptors()) Publish(temp_);
      } else {
        err = errno;
      }
    }
    if (err != 0) return err;
  }
  if (unnamed_) return LinkAndClose(path);
  if (const int err = Close(); err != 0) return err;
  const int err = replace ? (fs_.Rename(temp_, path, /*replace=*/true) == 0 ? 0 : errno)
                          : LinkAs(path);
  if (err != 0) return err;
  g_have_temp = 0;
  temp_.clear();
  return 0;
}

void NewFile::Abandon() {
  const SignalGuard guard;
  Close();
  if (!temp_.empty()) {
    fs_.Unlink(temp_);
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
  // The kernel copies while it can; the end of the file, a failure and file
  // systems it cannot copy between go the plain way, which tells a read
  // from a write failure.
  while (!seen && r.copied < length) {
    const int64_t n = out.KernelCopy(fd, start + r.copied, length - r.copied);
    if (n <= 0) break;
    r.copied += n;
  }
  while (r.copied < length) {
    const auto want = static_cast<size_t>(
        std::min<int64_t>(length - r.copied, static_cast<int64_t>(buffer.size())));
    size_t n = 0;
    r.read_error = out.fs().ReadFully(fd, start + r.copied, buffer.first(want), &n);
    if (r.read_error != 0 || n == 0) break;  // failed, or the file ends here now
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

}  // namespace sonarex
