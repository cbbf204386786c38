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
  virtual ssize_t Pread(int fd, void* data, std::size_t n, off_t offset) = 0;
  virtual ssize_t Write(int fd, const void* data, std::size_t n) = 0;
  virtual int Fsync(int fd) = 0;
  // Starts writing the file's dirty data to disk without waiting for it (the system's
  // sync_file_range with SYNC_FILE_RANGE_WRITE), so that a later Fsync waits less. A
  // hint: it may do nothing.
  virtual int StartWriteback(int fd) = 0;
  // Copies `n` bytes from offset `offset` of `in` to the current position of `out`
  // (the system's copy_file_range, or reads and writes where that cannot be used);
  // returns the bytes copied, 0 at the end of `in`.
  virtual ssize_t CopyRange(int in, off_t offset, int out, std::size_t n) = 0;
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
  bool SameFile(const FileIdentity& other) const {
    return other.device == device && other.inode == inode;
  }
};

// An open descriptor of `fs`, closed when this goes.
class OpenFile {
 public:
  OpenFile() = default;
  OpenFile(FileSystem& fs, int fd) : fs_(&fs), fd_(fd) {}
  ~OpenFile() { Close(); }
  OpenFile(OpenFile&& other) noexcept : fs_(other.fs_), fd_(other.fd_) { other.fd_ = -1; }
  OpenFile& operator=(OpenFile&& other) noexcept;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  FileSystem& fs() const { return *fs_; }
  void Close();

 private:
  FileSystem* fs_ = nullptr;
  int fd_ = -1;
};

// The real file system.
FileSystem& SystemFileSystem();

// Writes all `n` bytes, going on after short writes and EINTR; false with errno
// set (ENOSPC for a write that takes nothing) when one fails.
bool WriteAll(FileSystem& fs, int fd, const std::uint8_t* data, std::size_t n);

// Copies all `n` bytes from `offset` of `in` to `out`, going on after short copies
// and EINTR; false with errno set when one fails (EIO when `in` ends first).
bool CopyAll(FileSystem& fs, int in, off_t offset, int out, std::size_t n);

}  // namespace patsweep
