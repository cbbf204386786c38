#include "fake_file_systems.h"

#include <fcntl.h>

#include <cerrno>
#include <algorithm>
#include <cstring>

namespace patsweep::testing {

void FaultyFileSystem::FailAt(Call call, int nth, int err) {
  std::lock_guard lock(mutex_);
  faults_[{call, nth}] = err;
}

bool FaultyFileSystem::Pass(Call call, const std::string& path) {
  int nth, err = 0;
  {
    std::lock_guard lock(mutex_);
    nth = ++counts_[call];
    if (auto it = faults_.find({call, nth}); it != faults_.end()) err = it->second;
  }
  if (before) before(call, path, nth);
  if (err == 0 && fail) err = fail(call, path);
  if (err == 0) return true;
  errno = err;
  return false;
}

bool FaultyFileSystem::Pass(Call call, int fd) {
  std::string path;
  {
    std::lock_guard lock(mutex_);
    if (auto it = openPaths_.find(fd); it != openPaths_.end()) path = it->second;
  }
  return Pass(call, path);
}

int FaultyFileSystem::Open(const std::string& path, int flags, mode_t mode) {
  if (!Pass(Call::kOpen, path)) return -1;
  const int fd = inner_.Open(path, flags, mode);
  if (fd >= 0) {
    std::lock_guard lock(mutex_);
    openPaths_[fd] = path;
  }
  return fd;
}
ssize_t FaultyFileSystem::Read(int fd, void* data, std::size_t n) {
  return Pass(Call::kRead, fd) ? inner_.Read(fd, data, n) : -1;
}
ssize_t FaultyFileSystem::Pread(int fd, void* data, std::size_t n, off_t offset) {
  return Pass(Call::kPread, fd) ? inner_.Pread(fd, data, n, offset) : -1;
}
ssize_t FaultyFileSystem::Write(int fd, const void* data, std::size_t n) {
  return Pass(Call::kWrite, fd) ? inner_.Write(fd, data, n) : -1;
}
int FaultyFileSystem::Fsync(int fd) { return Pass(Call::kFsync, fd) ? inner_.Fsync(fd) : -1; }
int FaultyFileSystem::StartWriteback(int fd) {
  return Pass(Call::kStartWriteback, fd) ? inner_.StartWriteback(fd) : -1;
}
ssize_t FaultyFileSystem::CopyRange(int in, off_t offset, int out, std::size_t n) {
  return Pass(Call::kCopyRange, out) ? inner_.CopyRange(in, offset, out, n) : -1;
}
int FaultyFileSystem::Close(int fd) {
  const bool passed = Pass(Call::kClose, fd);
  const int err = errno;
  {
    std::lock_guard lock(mutex_);
    openPaths_.erase(fd);
  }
  // A failed close still releases the descriptor, as the system's does.
  if (passed) return inner_.Close(fd);
  inner_.Close(fd);
  errno = err;
  return -1;
}
int FaultyFileSystem::Fstat(int fd, struct stat* st) {
  return Pass(Call::kFstat, fd) ? inner_.Fstat(fd, st) : -1;
}
int FaultyFileSystem::Stat(const std::string& path, struct stat* st) {
  return Pass(Call::kStat, path) ? inner_.Stat(path, st) : -1;
}
int FaultyFileSystem::Fchmod(int fd, mode_t mode) {
  return Pass(Call::kFchmod, fd) ? inner_.Fchmod(fd, mode) : -1;
}
int FaultyFileSystem::Fchown(int fd, uid_t uid, gid_t gid) {
  return Pass(Call::kFchown, fd) ? inner_.Fchown(fd, uid, gid) : -1;
}
int FaultyFileSystem::Link(const std::string& from, const std::string& to) {
  return Pass(Call::kLink, from) ? inner_.Link(from, to) : -1;
}
int FaultyFileSystem::Rename(const std::string& from, const std::string& to) {
  return Pass(Call::kRename, from) ? inner_.Rename(from, to) : -1;
}
int FaultyFileSystem::Unlink(const std::string& path) {
  return Pass(Call::kUnlink, path) ? inner_.Unlink(path) : -1;
}

void MemoryFileSystem::Put(const std::string& path, std::vector<std::uint8_t> bytes, mode_t mode) {
  std::lock_guard lock(mutex_);
  auto inode = std::make_shared<Inode>();
  inode->bytes = std::move(bytes);
  inode->mode = mode;
  inode->number = nextInode_++;
  inode->changes = ++clock_;
  names_[path] = std::move(inode);
}

std::map<std::string, std::vector<std::uint8_t>> MemoryFileSystem::Files() const {
  std::lock_guard lock(mutex_);
  std::map<std::string, std::vector<std::uint8_t>> files;
  for (const auto& [name, inode] : names_) files[name] = inode->bytes;
  return files;
}

void MemoryFileSystem::FailCall(int nth, int err) {
  std::lock_guard lock(mutex_);
  failAt_ = calls_ + nth;
  failErr_ = err;
}

bool MemoryFileSystem::Pass() {
  if (++calls_ != failAt_) return true;
  errno = failErr_;
  return false;
}

void MemoryFileSystem::Fill(const Inode* inode, struct stat* st) const {
  std::memset(st, 0, sizeof *st);
  st->st_dev = 1;
  st->st_nlink = 1;
  if (inode == nullptr) {
    st->st_mode = S_IFDIR | 0755;
    return;
  }
  st->st_ino = inode->number;
  st->st_mode = S_IFREG | inode->mode;
  st->st_size = static_cast<off_t>(inode->bytes.size());
  st->st_mtim.tv_sec = inode->changes;
}

MemoryFileSystem::OpenFile* MemoryFileSystem::Find(int fd) {
  auto it = open_.find(fd);
  if (it != open_.end()) return &it->second;
  errno = EBADF;
  return nullptr;
}

MemoryFileSystem::OpenFile* MemoryFileSystem::FindRegular(int fd) {
  OpenFile* file = Find(fd);
  if (file == nullptr || file->inode) return file;
  errno = EISDIR;
  return nullptr;
}

std::map<std::string, std::shared_ptr<MemoryFileSystem::Inode>>::iterator
MemoryFileSystem::FindName(const std::string& path) {
  auto it = names_.find(path);
  if (it == names_.end()) errno = ENOENT;
  return it;
}

int MemoryFileSystem::Open(const std::string& path, int flags, mode_t mode) {
  std::lock_guard lock(mutex_);
  if (!Pass()) return -1;
  OpenFile file;
  if ((flags & O_DIRECTORY) == 0) {
    auto it = names_.find(path);
    if (it == names_.end()) {
      if ((flags & O_CREAT) == 0) {
        errno = ENOENT;
        return -1;
      }
      auto inode = std::make_shared<Inode>();
      inode->mode = mode & 07777;
      inode->number = nextInode_++;
      inode->changes = ++clock_;
      it = names_.emplace(path, std::move(inode)).first;
    } else if ((flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL)) {
      errno = EEXIST;
      return -1;
    } else if ((flags & O_TRUNC) != 0) {
      it->second->bytes.clear();
      it->second->changes = ++clock_;
    }
    file.inode = it->second;
  }
  open_[nextFd_] = std::move(file);
  return nextFd_++;
}

ssize_t MemoryFileSystem::Read(int fd, void* data, std::size_t n) {
  std::lock_guard lock(mutex_);
  if (!Pass()) return -1;
  OpenFile* file = FindRegular(fd);
  if (file == nullptr) return -1;
  const auto& bytes = file->inode->bytes;
  const std::size_t got = file->pos >= bytes.size() ? 0 : std::min(n, bytes.size() - file->pos);
  if (got != 0) std::memcpy(data, bytes.data() + file->pos, got);
  file->pos += got;
  return static_cast<ssize_t>(got);
}

ssize_t MemoryFileSystem::Pread(int fd, void* data, std::size_t n, off_t offset) {
  std::lock_guard lock(mutex_);
  if (!Pass()) return -1;
  OpenFile* file = FindRegular(fd);
  if (file == nullptr) return -1;
  const auto& bytes = file->inode->bytes;
  const auto at = static_cast<std::size_t>(offset);
  const std::size_t got = at >= bytes.size() ? 0 : std::min(n, bytes.size() - at);
  if (got != 0) std::memcpy(data, bytes.data() + at, got);
  return static_cast<ssize_t>(got);
}

ssize_t MemoryFileSystem::Write(int fd, const void* data, std::size_t n) {
  std::lock_guard lock(mutex_);
  if (!Pass()) return -1;
  OpenFile* file = FindRegular(fd);
  if (file == nullptr) return -1;
  auto& bytes = file->inode->bytes;
  if (bytes.size() < file->pos + n) bytes.resize(file->pos + n);
  std::memcpy(bytes.data() + file->pos, data, n);
  file->pos += n;
  file->inode->changes = ++clock_;
  return static_cast<ssize_t>(n);
}

int MemoryFileSystem::Fsync(int fd) {
  std::lock_guard lock(mutex_);
  if (!Pass()) return -1;
  return Find(fd) ? 0 : -1;
}

int MemoryFileSystem::StartWriteback(int fd) {
  std::lock_guard lock(mutex_);
  if (!Pass()) return -1;
  return Find(fd) ? 0 : -1;
}

ssize_t MemoryFileSystem::CopyRange(int in, off_t offset, int out, std::size_t n) {
  std::lock_guard lock(mutex_);
  if (!Pass()) return -1;
  OpenFile* from = FindRegular(in);
  OpenFile* to = from ? FindRegular(out) : nullptr;
  if (to == nullptr) return -1;
  const auto& bytes = from->inode->bytes;
  const auto at = static_cast<std::size_t>(offset);
  const std::size_t got = at >= bytes.size() ? 0 : std::min(n, bytes.size() - at);
  std::vector<std::uint8_t> copy(bytes.begin() + at, bytes.begin() + at + got);
  auto& target = to->inode->bytes;
  if (target.size() < to->pos + got) target.resize(to->pos + got);
  std::copy(copy.begin(), copy.end(), target.begin() + to->pos);
  to->pos += got;
  to->inode->changes = ++clock_;
  return static_cast<ssize_t>(got);
}

int MemoryFileSystem::Close(int fd) {
  std::lock_guard lock(mutex_);
  const bool passed = Pass();
  const int err = errno;
  if (open_.erase(fd) == 0) {
    errno = EBADF;
    return -1;
  }
  errno = err;
  return passed ? 0 : -1;
}

int MemoryFileSystem::Fstat(int fd, struct stat* st) {
  std::lock_guard lock(mutex_);
  if (!Pass()) return -1;
  OpenFile* file = Find(fd);
  if (file == nullptr) return -1;
  Fill(file->inode.get(), st);
  return 0;
}

int MemoryFileSystem::Stat(const std::string& path, struct stat* st) {
  std::lock_guard lock(mutex_);
  if (!Pass()) return -1;
  auto it = FindName(path);
  if (it == names_.end()) return -1;
  Fill(it->second.get(), st);
  return 0;
}

int MemoryFileSystem::Fchmod(int fd, mode_t mode) {
  std::lock_guard lock(mutex_);
  if (!Pass()) return -1;
  OpenFile* file = Find(fd);
  if (file == nullptr) return -1;
  if (file->inode) file->inode->mode = mode & 07777;
  return 0;
}

int MemoryFileSystem::Fchown(int fd, uid_t, gid_t) {
  std::lock_guard lock(mutex_);
  if (!Pass()) return -1;
  return Find(fd) ? 0 : -1;
}

int MemoryFileSystem::Link(const std::string& from, const std::string& to) {
  std::lock_guard lock(mutex_);
  if (!Pass()) return -1;
  auto it = FindName(from);
  if (it == names_.end()) return -1;
  if (names_.count(to) != 0) {
    errno = EEXIST;
    return -1;
  }
  names_[to] = it->second;
  return 0;
}

int MemoryFileSystem::Rename(const std::string& from, const std::string& to) {
  std::lock_guard lock(mutex_);
  if (!Pass()) return -1;
  auto it = FindName(from);
  if (it == names_.end()) return -1;
  auto target = names_.find(to);
  // Two names of one file: the system's rename() does nothing.
  if (target != names_.end() && target->second == it->second) return 0;
  std::shared_ptr<Inode> inode = it->second;
  names_.erase(it);
  names_[to] = std::move(inode);
  return 0;
}

int MemoryFileSystem::Unlink(const std::string& path) {
  std::lock_guard lock(mutex_);
  if (!Pass()) return -1;
  if (names_.erase(path) == 0) {
    errno = ENOENT;
    return -1;
  }
  return 0;
}

}  // namespace patsweep::testing
