#include "files/testing/memory_file_system.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace sonarex {

namespace {

constexpr int kMaxLinks = 8;  // symbolic links followed before ELOOP

}  // namespace

std::shared_ptr<MemoryFileSystem::Node> MemoryFileSystem::NewNode(bool folder) {
  auto node = std::make_shared<Node>();
  node->folder = folder;
  node->ino = next_ino_++;
  return node;
}

void MemoryFileSystem::AddFolder(const std::string& name) {
  entries_[name] = {NewNode(true), {}};
  // The folders it is in exist as well.
  for (size_t slash = name.rfind('/'); slash != std::string::npos && slash > 0;
       slash = name.rfind('/', slash - 1)) {
    entries_.try_emplace(name.substr(0, slash), Entry{NewNode(true), {}});
  }
}

void MemoryFileSystem::AddFile(const std::string& name, std::vector<uint8_t> bytes) {
  auto node = NewNode(false);
  node->bytes = std::move(bytes);
  entries_[name] = {std::move(node), {}};
}

void MemoryFileSystem::AddSymlink(const std::string& name, const std::string& target) {
  entries_[name] = {nullptr, target};
}

void MemoryFileSystem::AddHardLink(const std::string& name, const std::string& existing) {
  int err = 0;
  if (auto node = Resolve(existing, &err)) entries_[name] = {std::move(node), {}};
}

int MemoryFileSystem::CheckFolderPart(const std::string& name, int depth) const {
  const size_t slash = name.rfind('/');
  if (slash == std::string::npos || slash == 0) return 0;
  int err = 0;
  const auto folder = Resolve(name.substr(0, slash), &err, depth);
  if (!folder) return err;
  return folder->folder ? 0 : ENOTDIR;
}

std::shared_ptr<MemoryFileSystem::Node> MemoryFileSystem::Resolve(const std::string& name, int* err,
                                                                  int depth) const {
  if (depth > kMaxLinks) {
    *err = ELOOP;
    return nullptr;
  }
  if (const int e = CheckFolderPart(name, depth); e != 0) {
    *err = e;
    return nullptr;
  }
  const auto it = entries_.find(name);
  if (it == entries_.end()) {
    *err = ENOENT;
    return nullptr;
  }
  if (it->second.node) return it->second.node;
  return Resolve(it->second.target, err, depth + 1);
}

std::optional<std::vector<uint8_t>> MemoryFileSystem::Contents(const std::string& name) const {
  int err = 0;
  const auto node = Resolve(name, &err);
  if (!node || node->folder) return std::nullopt;
  return node->bytes;
}

int MemoryFileSystem::Open(const std::string& name, int flags) {
  const int access = flags & O_ACCMODE;
  int err = 0;
  auto node = Resolve(name, &err);
  if (node) {
    if ((flags & O_CREAT) != 0 && (flags & O_EXCL) != 0) err = EEXIST;
    if (node->folder && access != O_RDONLY) err = EISDIR;
    if (err != 0) {
      errno = err;
      return -1;
    }
    if ((flags & O_TRUNC) != 0 && access != O_RDONLY) node->bytes.clear();
  } else {
    if (err != ENOENT || (flags & O_CREAT) == 0) {
      errno = err;
      return -1;
    }
    // A dangling symbolic link creates its target, as the kernel does.
    std::string at = name;
    for (int i = 0; i < kMaxLinks; ++i) {
      const auto it = entries_.find(at);
      if (it == entries_.end() || it->second.node) break;
      at = it->second.target;
    }
    if (const int e = CheckFolderPart(at, 0); e != 0) {
      errno = e;
      return -1;
    }
    node = NewNode(false);
    entries_[at] = {node, {}};
  }
  const int fd = next_fd_++;
  open_[fd] = {std::move(node), access != O_RDONLY};
  return fd;
}

void MemoryFileSystem::Fill(const Node& node, struct stat* st) {
  *st = {};
  st->st_dev = 1;
  st->st_ino = node.ino;
  st->st_nlink = 1;
  st->st_mode = node.folder ? (S_IFDIR | 0755) : (S_IFREG | 0644);
  st->st_size = static_cast<off_t>(node.bytes.size());
}

int MemoryFileSystem::Stat(const std::string& name, struct stat* st) {
  int err = 0;
  const auto node = Resolve(name, &err);
  if (!node) {
    errno = err;
    return -1;
  }
  Fill(*node, st);
  return 0;
}

MemoryFileSystem::Open_* MemoryFileSystem::Find(int fd) {
  const auto it = open_.find(fd);
  if (it == open_.end()) {
    errno = EBADF;
    return nullptr;
  }
  return &it->second;
}

int MemoryFileSystem::Fstat(int fd, struct stat* st) {
  const Open_* o = Find(fd);
  if (o == nullptr) return -1;
  Fill(*o->node, st);
  return 0;
}

ssize_t MemoryFileSystem::Pread(int fd, void* out, size_t size, off_t offset) {
  const Open_* o = Find(fd);
  if (o == nullptr) return -1;
  if (o->node->folder) {
    errno = EISDIR;
    return -1;
  }
  if (offset < 0) {
    errno = EINVAL;
    return -1;
  }
  const auto& bytes = o->node->bytes;
  if (static_cast<uint64_t>(offset) >= bytes.size()) return 0;
  const size_t n = std::min(size, bytes.size() - static_cast<size_t>(offset));
  std::memcpy(out, bytes.data() + offset, n);
  return static_cast<ssize_t>(n);
}

ssize_t MemoryFileSystem::Pwrite(int fd, const void* data, size_t size, off_t offset) {
  Open_* o = Find(fd);
  if (o == nullptr) return -1;
  if (!o->writable) {
    errno = EBADF;
    return -1;
  }
  if (offset < 0) {
    errno = EINVAL;
    return -1;
  }
  if (size == 0) return 0;
  if (offset >= size_limit_) {
    errno = EFBIG;
    return -1;
  }
  const size_t n =
      static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(size), size_limit_ - offset));
  auto& bytes = o->node->bytes;
  const size_t end = static_cast<size_t>(offset) + n;
  if (bytes.size() < end) bytes.resize(end);
  std::memcpy(bytes.data() + offset, data, n);
  return static_cast<ssize_t>(n);
}

int MemoryFileSystem::Ftruncate(int fd, off_t length) {
  Open_* o = Find(fd);
  if (o == nullptr) return -1;
  if (!o->writable || length < 0) {
    errno = EINVAL;
    return -1;
  }
  if (length > size_limit_) {
    errno = EFBIG;
    return -1;
  }
  o->node->bytes.resize(static_cast<size_t>(length));
  return 0;
}

off_t MemoryFileSystem::End(int fd) {
  const Open_* o = Find(fd);
  if (o == nullptr) return -1;
  return static_cast<off_t>(o->node->bytes.size());
}

int MemoryFileSystem::Close(int fd) {
  if (open_.erase(fd) == 0) {
    errno = EBADF;
    return -1;
  }
  return 0;
}

int MemoryFileSystem::Link(const std::string& from, const std::string& to) {
  const auto it = entries_.find(from);
  int err = CheckFolderPart(from, 0);
  if (err == 0 && it == entries_.end()) err = ENOENT;
  if (err == 0 && it->second.node && it->second.node->folder) err = EPERM;
  if (err == 0) err = CheckFolderPart(to, 0);
  if (err == 0 && entries_.count(to) != 0) err = EEXIST;
  if (err != 0) {
    errno = err;
    return -1;
  }
  entries_[to] = it->second;
  return 0;
}

int MemoryFileSystem::Rename(const std::string& from, const std::string& to, bool replace) {
  const auto it = entries_.find(from);
  int err = CheckFolderPart(from, 0);
  if (err == 0 && it == entries_.end()) err = ENOENT;
  if (err == 0) err = CheckFolderPart(to, 0);
  const auto target = entries_.find(to);
  if (err == 0 && target != entries_.end()) {
    if (!replace) err = EEXIST;
    if (target->second.node && target->second.node->folder) err = EISDIR;
  }
  if (err != 0) {
    errno = err;
    return -1;
  }
  if (from == to) return 0;
  Entry moved = std::move(it->second);
  entries_.erase(it);
  entries_[to] = std::move(moved);
  return 0;
}

int MemoryFileSystem::Unlink(const std::string& name) {
  const auto it = entries_.find(name);
  int err = CheckFolderPart(name, 0);
  if (err == 0 && it == entries_.end()) err = ENOENT;
  if (err == 0 && it->second.node && it->second.node->folder) err = EISDIR;
  if (err != 0) {
    errno = err;
    return -1;
  }
  entries_.erase(it);
  return 0;
}

std::vector<std::string> MemoryFileSystem::Names(const std::string& folder) const {
  std::vector<std::string> names;
  const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  for (auto it = entries_.lower_bound(prefix); it != entries_.end(); ++it) {
    if (it->first.compare(0, prefix.size(), prefix) != 0) break;
    const std::string rest = it->first.substr(prefix.size());
    if (!rest.empty() && rest.find('/') == std::string::npos) names.push_back(rest);
  }
  return names;
}

}  // namespace sonarex
