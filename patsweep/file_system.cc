#include "file_system.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace patsweep {

namespace {

class RealFileSystem final : public FileSystem {
 public:
  int Open(const std::string& path, int flags, mode_t mode) override {
    return ::open(path.c_str(), flags, mode);
  }
  ssize_t Read(int fd, void* data, std::size_t n) override { return ::read(fd, data, n); }
  ssize_t Write(int fd, const void* data, std::size_t n) override { return ::write(fd, data, n); }
  int Fsync(int fd) override { return ::fsync(fd); }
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
