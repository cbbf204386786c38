#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <unordered_map>

#include "files/file_system.h"

namespace sonarex {

// The numbers Commit has seen taken, per name: the next Commit of the same
// name starts where the last one ended, so that naming many modules alike
// stays linear.
using NameNumbers = std::unordered_map<std::string, int>;

// A file written in its final folder without a name (O_TMPFILE, where the
// file system makes such files; else under a temporary name) and given its
// name only when complete, so that no existing file is replaced unasked and
// no half-written file is left under a real name, nor, without a name, any
// file at all however the program ends. Errors are errno values.
class NewFile {
 public:
  explicit NewFile(FileSystem& fs = FileSystem::Real()) : fs_(fs) {}
  ~NewFile();  // removes the temporary file unless committed
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  // Creates the file in `dir` ("" the current folder), unnamed or under a
  // temporary name.
  int Begin(const std::string& dir);
  // Appends `data`.
  int Write(std::span<const uint8_t> data);
  // Appends up to `size` bytes at `offset` of `fd`, a file of the same file
  // system, copied by the kernel: the bytes copied (0 at the end of `fd`),
  // or -1 where the kernel does not copy them (the caller copies them
  // through Write, which tells a failed read from a failed write).
  int64_t KernelCopy(int fd, int64_t offset, int64_t size);
  int64_t size() const { return size_; }
  FileSystem& fs() const { return fs_; }
  // The open file's descriptor, for writes of the caller's own (Write does
  // not see them); -1 when none is open.
  int fd() const { return fd_; }

  // Closes the file and links it as dir/stem + ext, or dir/stem-2 + ext,
  // dir/stem-3 + ext, ..., the first name that is free; *path gets it. With
  // `numbers`, the names found taken by earlier calls are not tried again.
  int Commit(const std::string& stem, const std::string& ext, std::string* path,
             NameNumbers* numbers = nullptr);
  // Closes the file and gives it the name `path`, in the folder given to
  // Begin: EEXIST when a file has that name, or with `replace` in that
  // file's place in one step. After a failure the temporary file is still
  // there, to be committed again or abandoned.
  int CommitAs(const std::string& path, bool replace);
  // Removes the temporary file.
  void Abandon();

  // Removes the temporary file of the NewFile in progress, if any, when the
  // program is interrupted or terminated, then ends it as the signal would.
  // A signal that arrives while a temporary file is being made, named or
  // removed takes effect when that step is over.
  static void RemoveOnSignals();

 private:
  int Close();
  int LinkAs(const std::string& path);
  // An unnamed file named `path` (linked in while open), then closed.
  int LinkAndClose(const std::string& path);

  FileSystem& fs_;
  std::string dir_;
  std::string temp_;  // the temporary name, when the file has one
  int fd_ = -1;
  bool unnamed_ = false;  // the open file has no name yet
  int64_t size_ = 0;
};

// What CopyInto did: the bytes copied, and the errno of a failed read or
// write (0 when none failed).
struct CopyResult {
  int64_t copied = 0;
  int read_error = 0;
  int write_error = 0;
};

// Copies `length` bytes at `start` of `fd` (a file of out's file system) to
// `out` through `buffer`, and shows each piece read to `seen` when given;
// without `seen`, the kernel copies them where it can. A file that ends
// early (it may shrink while it is read) ends the copy there: no byte is
// made up.
CopyResult CopyInto(NewFile& out, int fd, int64_t start, int64_t length, std::span<uint8_t> buffer,
                    const std::function<void(std::span<const uint8_t>)>& seen = {});
// The same from bytes in memory, `block` bytes at a time.
CopyResult CopyInto(NewFile& out, std::span<const uint8_t> bytes, int64_t start, int64_t length,
                    size_t block, const std::function<void(std::span<const uint8_t>)>& seen = {});

}  // namespace sonarex
