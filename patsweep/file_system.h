// The system calls patsweep makes on module files, behind an interface, so that tests
// can make any one of them fail and the fuzzer can run without touching the disk.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace patsweep {

// Each call behaves as the system call of the same name: -1 with errno set on failure.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual int Open(const std::string& path, int flags, mode_t mode = 0) = 0;
  virtual ssize_t Read(int fd, void* data, std::size_t n) = 0;
  virtual ssize_t Write(int fd, const void* data, std::size_t n) = 0;
  virtual int Fsync(int fd) = 0;
  virtual int Close(int fd) = 0;
  virtual int Fstat(int fd, struct stat* st) = 0;
  virtual int Stat(const std::string& path, struct stat* st) = 0;
  virtual int Fchmod(int fd, mode_t mode) = 0;
  virtual int Fchown(int fd, uid_t uid, gid_t gid) = 0;
  // Never replaces an existing file (the system's link()).
  virtual int Link(const std::string& from, const std::string& to) = 0;
  // Replaces `to` in one step (the system's rename()).
  virtual int Rename(const std::string& from, const std::string& to) = 0;
  virtual int Unlink(const std::string& path) = 0;
};

// What tells whether the file at a name is still the one a module was loaded from, and
// what a file replacing it takes over.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec mtime{};
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;

  static FileIdentity Of(const struct stat& st);
  // Same device, inode, size and modification time.
  bool Matches(const struct stat& st) const;
  bool SameFile(const struct stat& st) const { return st.st_dev == device && st.st_ino == inode; }
};

// The real file system.
FileSystem& SystemFileSystem();

// Writes all `n` bytes, going on after short writes and EINTR; false with errno
// set (ENOSPC for a write that takes nothing) when one fails.
bool WriteAll(FileSystem& fs, int fd, const std::uint8_t* data, std::size_t n);

}  // namespace patsweep
