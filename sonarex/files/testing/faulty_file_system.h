#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "files/file_system.h"

namespace sonarex {

// The machine's file system with faults injected, for tests of what a
// program does when files fail it: reads of a file that fail, reads cut
// short, a disk that fills up, a file that shrinks while it is read.
// Descriptors are the kernel's (its reading threads read through it too),
// and a file is known by the name it was opened under here.
class FaultyFileSystem final : public FileSystem {
 public:
  // Reads of the file `name` fail with `err` from byte `at` on (the bytes
  // before it are read).
  void FailReads(const std::string& name, int64_t at, int err = EIO);
  // Every read returns at most `bytes` bytes.
  void CutReads(size_t bytes) { cut_ = bytes; }
  // Writes fail with ENOSPC once `bytes` have been written in all (the
  // bytes up to there are written).
  void FillDiskAfter(int64_t bytes) { room_ = bytes; }
  // The first read of `name` at `offset` of at least `size` bytes finds the
  // file cut to `length` bytes.
  void ShrinkOnRead(const std::string& name, int64_t offset, size_t size, int64_t length);

  int Open(const std::string& name, int flags) override;
  int Stat(const std::string& name, struct stat* st) override { return real_.Stat(name, st); }
  int Fstat(int fd, struct stat* st) override { return real_.Fstat(fd, st); }
  ssize_t Pread(int fd, void* out, size_t size, off_t offset) override;
  ssize_t Pwrite(int fd, const void* data, size_t size, off_t offset) override;
  int Ftruncate(int fd, off_t length) override { return real_.Ftruncate(fd, length); }
  off_t End(int fd) override { return real_.End(fd); }
  int Close(int fd) override;
  int Link(const std::string& from, const std::string& to) override { return real_.Link(from, to); }
  int Rename(const std::string& from, const std::string& to, bool replace) override {
    return real_.Rename(from, to, replace);
  }
  int Unlink(const std::string& name) override { return real_.Unlink(name); }
  int OpenUnnamed(const std::string& dir) override { return real_.OpenUnnamed(dir); }
  int LinkOpen(int fd, const std::string& to) override { return real_.LinkOpen(fd, to); }
  bool RealDescriptors() const override { return true; }

 private:
  struct Failure {
    int64_t at;
    int err;
  };
  struct Shrink {
    int64_t offset;
    size_t size;
    int64_t length;
    bool done = false;
  };

  FileSystem& real_ = FileSystem::Real();
  std::mutex mutex_;
  std::map<int, std::string> names_;  // by descriptor
  std::map<std::string, Failure> failures_;
  std::map<std::string, Shrink> shrinks_;
  size_t cut_ = SIZE_MAX;
  int64_t room_ = INT64_MAX;
};

}  // namespace sonarex
