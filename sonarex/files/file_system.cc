#include "files/file_system.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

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
  bool RealDescriptors() const override { return true; }
};

}  // namespace

FileSystem& FileSystem::Real() {
  static RealFileSystem real;
  return real;
}

}  // namespace sonarex
