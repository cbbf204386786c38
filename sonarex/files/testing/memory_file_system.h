#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "files/file_system.h"

namespace sonarex {

// Files held in memory, for tests and fuzzers: folders, regular files, hard
// and symbolic links, under full '/'-separated names taken as they are (no
// "." or ".." steps). A name's folder must have been added (which adds the
// folders it is in), or the name is not found. Descriptors are numbers of its own, never the
// kernel's.
class MemoryFileSystem final : public FileSystem {
 public:
  void AddFolder(const std::string& name);  // and the folders it is in
  void AddFile(const std::string& name, std::vector<uint8_t> bytes);
  void AddSymlink(const std::string& name, const std::string& target);
  void AddHardLink(const std::string& name, const std::string& existing);
  // The names in the folder `folder`, sorted.
  std::vector<std::string> Names(const std::string& folder) const;
  // The bytes of the regular file `name` names (links followed), if any.
  std::optional<std::vector<uint8_t>> Contents(const std::string& name) const;
  // Writes that would make a file longer than this fail as under a file
  // size limit: the bytes up to the limit are written, then EFBIG.
  void SetFileSizeLimit(int64_t bytes) { size_limit_ = bytes; }

  int Open(const std::string& name, int flags) override;
  int Stat(const std::string& name, struct stat* st) override;
  int Fstat(int fd, struct stat* st) override;
  ssize_t Pread(int fd, void* out, size_t size, off_t offset) override;
  ssize_t Pwrite(int fd, const void* data, size_t size, off_t offset) override;
  int Ftruncate(int fd, off_t length) override;
  off_t End(int fd) override;
  int Close(int fd) override;
  int Link(const std::string& from, const std::string& to) override;
  int Rename(const std::string& from, const std::string& to, bool replace) override;
  int Unlink(const std::string& name) override;
  bool RealDescriptors() const override { return false; }

 private:
  struct Node {
    bool folder = false;
    std::vector<uint8_t> bytes;
    ino_t ino = 0;
  };
  struct Entry {
    std::shared_ptr<Node> node;  // null for a symbolic link
    std::string target;
  };
  struct Open_ {
    std::shared_ptr<Node> node;
    bool writable = false;
  };

  std::shared_ptr<Node> NewNode(bool folder);
  // The node `name` names, links followed; null with *err set when none.
  std::shared_ptr<Node> Resolve(const std::string& name, int* err, int depth = 0) const;
  // 0 when the folder part of `name` is a folder, else the errno.
  int CheckFolderPart(const std::string& name, int depth) const;
  Open_* Find(int fd);
  static void Fill(const Node& node, struct stat* st);

  std::map<std::string, Entry> entries_;
  std::map<int, Open_> open_;
  int next_fd_ = 1000;
  ino_t next_ino_ = 1;
  int64_t size_limit_ = std::numeric_limits<int64_t>::max();
};

}  // namespace sonarex
