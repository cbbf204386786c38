#include "files/testing/faulty_file_system.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace sonarex {

void FaultyFileSystem::FailReads(const std::string& name, int64_t at, int err) {
  std::lock_guard lock(mutex_);
  failures_[name] = {at, err};
}

void FaultyFileSystem::ShrinkOnRead(const std::string& name, int64_t offset, size_t size,
                                    int64_t length) {
  std::lock_guard lock(mutex_);
  shrinks_[name] = {offset, size, length};
}

int FaultyFileSystem::Open(const std::string& name, int flags) {
  const int fd = real_.Open(name, flags);
  if (fd >= 0) {
    std::lock_guard lock(mutex_);
    names_[fd] = name;
  }
  return fd;
}

int FaultyFileSystem::Close(int fd) {
  {
    std::lock_guard lock(mutex_);
    names_.erase(fd);
  }
  return real_.Close(fd);
}

ssize_t FaultyFileSystem::Pread(int fd, void* out, size_t size, off_t offset) {
  size = std::min(size, cut_);
  {
    std::lock_guard lock(mutex_);
    const auto name = names_.find(fd);
    if (name != names_.end()) {
      if (const auto s = shrinks_.find(name->second); s != shrinks_.end()) {
        Shrink& shrink = s->second;
        if (!shrink.done && offset == shrink.offset && size >= shrink.size) {
          shrink.done = true;
          if (::truncate(name->second.c_str(), shrink.length) != 0) return -1;
        }
      }
      if (const auto f = failures_.find(name->second); f != failures_.end()) {
        const Failure& failure = f->second;
        if (offset >= failure.at) {
          errno = failure.err;
          return -1;
        }
        size =
            static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(size), failure.at - offset));
      }
    }
  }
  return real_.Pread(fd, out, size, offset);
}

ssize_t FaultyFileSystem::Pwrite(int fd, const void* data, size_t size, off_t offset) {
  {
    std::lock_guard lock(mutex_);
    if (room_ <= 0) {
      errno = ENOSPC;
      return -1;
    }
    size = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(size), room_));
  }
  const ssize_t n = real_.Pwrite(fd, data, size, offset);
  if (n > 0) {
    std::lock_guard lock(mutex_);
    room_ -= n;
  }
  return n;
}

}  // namespace sonarex
