#include "files/file_system.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace sonarex {

namespace {

class RealFileSystem final : public FileSystem {
 public:
  int Open(const std::string& name, int flags) override {
    int fd;
    do {
      fd = ::open(name.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      const int fl = ::fcntl(fd, F_GETFL);
      if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    }
    return fd;
  }
  int Stat(const std::string& name, struct stat* st) override { return ::stat(name.c_str(), st); }
  int Fstat(int fd, struct stat* st) override { return ::fstat(fd, st); }
  ssize_t Pread(int fd, void* out, size_t size, off_t offset) override {
    return ::pread(fd, out, size, offset);
  }
  ssize_t Pwrite(int fd, const void* data, size_t size, off_t offset) override {
    return ::pwrite(fd, data, size, offset);
  }
  int Ftruncate(int fd, off_t length) override { return ::ftruncate(fd, length); }
  off_t End(int fd) override { return ::lseek(fd, 0, SEEK_END); }
  int Close(int fd) override { return ::close(fd); }
  int Link(const std::string& from, const std::string& to) override {
    return ::link(from.c_str(), to.c_str());
  }
  int Rename(const std::string& from, const std::string& to, bool replace) override {
    if (replace) return ::rename(from.c_str(), to.c_str());
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
  }
  int Unlink(const std::string& name) override { return ::unlink(name.c_str()); }
  int OpenUnnamed(const std::string& dir) override {
    // The file is named through its /proc link: without /proc it could not be.
    static const bool proc = ::access("/proc/self/fd", X_OK) == 0;
    if (!proc) {
      errno = EOPNOTSUPP;
      return -1;
    }
    int fd;
    do {
      fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    // Kernels and file systems without O_TMPFILE say so in these ways.
    if (fd < 0 && (errno == EISDIR || errno == EINVAL)) errno = EOPNOTSUPP;
    return fd;
  }
  int LinkOpen(int fd, const std::string& to) override {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW);
  }
  bool RealDescriptors() const override { return true; }
};

}  // namespace

int FileSystem::OpenUnnamed(const std::string&) {
  errno = EOPNOTSUPP;
  return -1;
}

int FileSystem::LinkOpen(int, const std::string&) {
  errno = EOPNOTSUPP;
  return -1;
}

int FileSystem::ReadFully(int fd, int64_t offset, std::span<uint8_t> out, size_t* got) {
  size_t done = 0;
  const int err = ReadUpTo(fd, offset, out, &done);
  if (got != nullptr) *got = done;
  // An empty read may have no buffer at all (an empty vector's).
  if (done < out.size()) std::memset(out.data() + done, 0, out.size() - done);
  return err;
}

int FileSystem::ReadUpTo(int fd, int64_t offset, std::span<uint8_t> out, size_t* got) {
  size_t done = 0;
  int err = 0;
  while (done < out.size()) {
    const ssize_t n = Pread(fd, out.data() + done, out.size() - done,
                            static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  *got = done;
  return err;
}

int FileSystem::WriteFully(int fd, int64_t offset, std::span<const uint8_t> data,
                           size_t* written) {
  // A MiB at a time: one write of tens of MiB took the file system several
  // times as long (82 ms for 32 MiB, against 8-10 ms).
  constexpr size_t kPiece = size_t{1} << 20;
  size_t done = 0;
  int err = 0;
  while (done < data.size()) {
    const ssize_t n = Pwrite(fd, data.data() + done, std::min(data.size() - done, kPiece),
                             static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno != 0 ? errno : EIO;
      break;
    }
    if (n == 0) {
      err = ENOSPC;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (written != nullptr) *written = done;
  return err;
}

FileSystem& FileSystem::Real() {
  static RealFileSystem real;
  return real;
}

}  // namespace sonarex
