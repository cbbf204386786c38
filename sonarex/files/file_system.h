#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>

namespace sonarex {

// The file system calls the numbered files make, behind an interface so that
// tests and fuzzers can run them on files held in memory. Each call returns
// as its POSIX namesake does: -1 with errno set when it fails.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Opens without ever blocking (a FIFO or a terminal must not hang the
  // program); the descriptor then reads and writes in blocking mode.
  virtual int Open(const std::string& name, int flags) = 0;
  virtual int Stat(const std::string& name, struct stat* st) = 0;
  virtual int Fstat(int fd, struct stat* st) = 0;
  virtual ssize_t Pread(int fd, void* out, size_t size, off_t offset) = 0;
  virtual ssize_t Pwrite(int fd, const void* data, size_t size, off_t offset) = 0;
  virtual int Ftruncate(int fd, off_t length) = 0;
  // The offset of the end of the file (a disk device's size).
  virtual off_t End(int fd) = 0;
  virtual int Close(int fd) = 0;
  // A second name for the file `from` (never replacing one).
  virtual int Link(const std::string& from, const std::string& to) = 0;
  // Moves `from` to `to`: with `replace`, over a file of that name in one
  // step; without, failing with EEXIST when there is one (EINVAL or ENOSYS
  // where the file system cannot tell).
  virtual int Rename(const std::string& from, const std::string& to, bool replace) = 0;
  virtual int Unlink(const std::string& name) = 0;
  // A file without a name in the folder `dir`, open for reading and writing
  // (O_TMPFILE), which goes away unless LinkOpen names it; EOPNOTSUPP where
  // the file system makes none (the default).
  virtual int OpenUnnamed(const std::string& dir);
  // A name for the file open as `fd` (from OpenUnnamed), never replacing one.
  virtual int LinkOpen(int fd, const std::string& to);
  // Whether descriptors are the kernel's, so that ReadAhead's threads can read them.
  virtual bool RealDescriptors() const = 0;

  // Reads out.size() bytes at `offset` of `fd`, going on after interrupted
  // and short reads, zero bytes past the end of the file; 0 or the errno of
  // a failed read. *got (when given) gets the bytes read: fewer than asked
  // where the file ends, or where a read failed. Every read of a range goes
  // through here. Safe on any thread where Pread is.
  int ReadFully(int fd, int64_t offset, std::span<uint8_t> out, size_t* got = nullptr);
  // The same, for a caller that looks only at the *got bytes read: the rest
  // of `out` is left as it was (a small file read into a large buffer would
  // otherwise pay for zeroing it).
  int ReadUpTo(int fd, int64_t offset, std::span<uint8_t> out, size_t* got);
  // Writes `data` at `offset` of `fd`, going on after interrupted and short
  // writes; 0 or the errno of a failed write (ENOSPC for a write that writes
  // nothing). *written (when given) gets the bytes written. Every write of a
  // range goes through here. Safe on any thread where Pwrite is.
  int WriteFully(int fd, int64_t offset, std::span<const uint8_t> data, size_t* written = nullptr);

  // The machine's file system.
  static FileSystem& Real();
};

}  // namespace sonarex
