#include "files/file_system.h"

#include <fcntl.h>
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
  bool RealDescriptors() const override { return true; }
};

}  // namespace

FileSystem& FileSystem::Real() {
  static RealFileSystem real;
  return real;
}

}  // namespace sonarex
