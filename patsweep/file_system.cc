#include "file_system.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

namespace patsweep {

namespace {

class RealFileSystem final : public FileSystem {
 public:
  int Open(const std::string& path, int flags, mode_t mode) override {
    return ::open(path.c_str(), flags, mode);
  }
  ssize_t Read(int fd, void* data, std::size_t n) override { return ::read(fd, data, n); }
  ssize_t Pread(int fd, void* data, std::size_t n, off_t offset) override {
    return ::pread(fd, data, n, offset);
  }
  ssize_t Write(int fd, const void* data, std::size_t n) override { return ::write(fd, data, n); }
  int Fsync(int fd) override { return ::fsync(fd); }
  int StartWriteback(int fd) override { return ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); }
  ssize_t CopyRange(int in, off_t offset, int out, std::size_t n) override {
    if (!noCopyRange_) {
      const ssize_t copied = ::copy_file_range(in, &offset, out, nullptr, n, 0);
      // Across file systems, or where the kernel or file system has no such copy, the
      // bytes go through this process instead.
      if (copied >= 0 || !(errno == EXDEV || errno == EINVAL || errno == ENOSYS ||
                           errno == EOPNOTSUPP || errno == EBADF)) {
        return copied;
      }
      if (errno != EXDEV) noCopyRange_ = true;
    }
    std::uint8_t buffer[64 * 1024];
    const ssize_t got = Pread(in, buffer, std::min(n, sizeof buffer), offset);
    if (got <= 0) return got;
    return ::write(out, buffer, static_cast<std::size_t>(got));
  }
  int Close(int fd) override { return ::close(fd); }
  int Fstat(int fd, struct stat* st) override { return ::fstat(fd, st); }
  int Stat(const std::string& path, struct stat* st) override { return ::stat(path.c_str(), st); }
  int Fchmod(int fd, mode_t mode) override { return ::fchmod(fd, mode); }
  int Fchown(int fd, uid_t uid, gid_t gid) override { return ::fchown(fd, uid, gid); }
  int Link(const std::string& from, const std::string& to) override {
    return ::link(from.c_str(), to.c_str());
  }
  int Rename(const std::string& from, const std::string& to) override {
    return ::rename(from.c_str(), to.c_str());
  }
  int Unlink(const std::string& path) override { return ::unlink(path.c_str()); }

 private:
  // Set once the kernel has refused copy_file_range as such.
  std::atomic<bool> noCopyRange_{false};
};

}  // namespace

FileIdentity FileIdentity::Of(const struct stat& st) {
  return FileIdentity{st.st_dev,  st.st_ino, st.st_size, st.st_mtim,
                      st.st_mode, st.st_uid, st.st_gid};
}

bool FileIdentity::Matches(const struct stat& st) const {
  return SameFile(st) && st.st_size == size && st.st_mtim.tv_sec == mtime.tv_sec &&
         st.st_mtim.tv_nsec == mtime.tv_nsec;
}

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
  if (this != &other) {
    Close();
    fs_ = other.fs_;
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void OpenFile::Close() {
  if (fd_ >= 0) fs_->Close(fd_);
  fd_ = -1;
}

FileSystem& SystemFileSystem() {
  static RealFileSystem system;
  return system;
}

bool WriteAll(FileSystem& fs, int fd, const std::uint8_t* data, std::size_t n) {
  while (n > 0) {
    const ssize_t put = fs.Write(fd, data, n);
    if (put < 0 && errno == EINTR) continue;
    if (put == 0) errno = ENOSPC;
    if (put <= 0) return false;
    data += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

}  // namespace patsweep

namespace patsweep {

bool CopyAll(FileSystem& fs, int in, off_t offset, int out, std::size_t n) {
  while (n > 0) {
    const ssize_t copied = fs.CopyRange(in, offset, out, n);
    if (copied < 0 && errno == EINTR) continue;
    if (copied == 0) errno = EIO;  // the file got shorter since it was loaded
    if (copied <= 0) return false;
    offset += copied;
    n -= static_cast<std::size_t>(copied);
  }
  return true;
}

}  // namespace patsweep
