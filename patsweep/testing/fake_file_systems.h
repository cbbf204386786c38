// File systems for the tests and the fuzzer: one that makes chosen calls of the real
// file system fail, and one held wholly in memory.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "file_system.h"

namespace patsweep::testing {

enum class Call {
  kOpen,
  kRead,
  kPread,
  kWrite,
  kFsync,
  kStartWriteback,
  kCopyRange,
  kClose,
  kFstat,
  kStat,
  kFchmod,
  kFchown,
  kLink,
  kRename,
  kUnlink
};

// Passes every call on to `inner`, except the ones chosen to fail. Safe to use from
// several threads.
class FaultyFileSystem final : public FileSystem {
 public:
  explicit FaultyFileSystem(FileSystem& inner = SystemFileSystem()) : inner_(inner) {}

  // The `nth` call (counted from 1) of kind `call` fails with `err` and does nothing.
  void FailAt(Call call, int nth, int err);
  // Runs before every call with its kind, its path (for a call on a descriptor the path
  // it was opened with) and its number among the calls of that kind.
  std::function<void(Call, const std::string&, int)> before;
  // Runs after `before`; a call for which it returns an error number fails with it.
  std::function<int(Call, const std::string&)> fail;

  int Open(const std::string& path, int flags, mode_t mode) override;
  ssize_t Read(int fd, void* data, std::size_t n) override;
  ssize_t Pread(int fd, void* data, std::size_t n, off_t offset) override;
  ssize_t Write(int fd, const void* data, std::size_t n) override;
  int Fsync(int fd) override;
  int StartWriteback(int fd) override;
  ssize_t CopyRange(int in, off_t offset, int out, std::size_t n) override;
  int Close(int fd) override;
  int Fstat(int fd, struct stat* st) override;
  int Stat(const std::string& path, struct stat* st) override;
  int Fchmod(int fd, mode_t mode) override;
  int Fchown(int fd, uid_t uid, gid_t gid) override;
  int Link(const std::string& from, const std::string& to) override;
  int Rename(const std::string& from, const std::string& to) override;
  int Unlink(const std::string& path) override;

 private:
  // False, with errno set, when this call is to fail.
  bool Pass(Call call, const std::string& path);
  bool Pass(Call call, int fd);

  FileSystem& inner_;
  std::mutex mutex_;
  std::map<int, std::string> openPaths_;
  std::map<Call, int> counts_;
  std::map<std::pair<Call, int>, int> faults_;
};

// Regular files in memory under plain names; any folder can be opened and flushed. The
// `nth` call of any kind can be made to fail. Safe to use from several threads.
class MemoryFileSystem final : public FileSystem {
 public:
  void Put(const std::string& path, std::vector<std::uint8_t> bytes, mode_t mode = 0644);
  // Every name and the bytes it holds.
  std::map<std::string, std::vector<std::uint8_t>> Files() const;
  // The `nth` call (counted from 1) from now on fails with `err` and does nothing.
  void FailCall(int nth, int err);

  int Open(const std::string& path, int flags, mode_t mode) override;
  ssize_t Read(int fd, void* data, std::size_t n) override;
  ssize_t Pread(int fd, void* data, std::size_t n, off_t offset) override;
  ssize_t Write(int fd, const void* data, std::size_t n) override;
  int Fsync(int fd) override;
  int StartWriteback(int fd) override;
  ssize_t CopyRange(int in, off_t offset, int out, std::size_t n) override;
  int Close(int fd) override;
  int Fstat(int fd, struct stat* st) override;
  int Stat(const std::string& path, struct stat* st) override;
  int Fchmod(int fd, mode_t mode) override;
  int Fchown(int fd, uid_t uid, gid_t gid) override;
  int Link(const std::string& from, const std::string& to) override;
  int Rename(const std::string& from, const std::string& to) override;
  int Unlink(const std::string& path) override;

 private:
  struct Inode {
    std::vector<std::uint8_t> bytes;
    mode_t mode = 0;
    ino_t number = 0;
    long changes = 0;
  };
  struct OpenFile {
    std::shared_ptr<Inode> inode;  // null for a folder
    std::size_t pos = 0;
  };
  bool Pass();
  void Fill(const Inode* inode, struct stat* st) const;
  OpenFile* Find(int fd);
  // The open regular file `fd`, or null with errno set (EBADF, EISDIR).
  OpenFile* FindRegular(int fd);
  // The name `path`, or names_.end() with errno set to ENOENT.
  std::map<std::string, std::shared_ptr<Inode>>::iterator FindName(const std::string& path);

  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Inode>> names_;
  std::map<int, OpenFile> open_;
  int nextFd_ = 3;
  ino_t nextInode_ = 1;
  long clock_ = 0;
  int calls_ = 0, failAt_ = 0, failErr_ = 0;
};

}  // namespace patsweep::testing
