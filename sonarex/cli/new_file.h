#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <unordered_map>

namespace sonarex::cli {

// The numbers Commit has seen taken, per name: the next Commit of the same
// name starts where the last one ended, so that naming many modules alike
// stays linear.
using NameNumbers = std::unordered_map<std::string, int>;

// A file written in its final folder without a name (O_TMPFILE; where the
// file system has none, under a temporary name) and given its name only when
// complete, so that no existing file is ever replaced and no half-written
// file is left under a real name. Errors are errno values.
class NewFile {
 public:
  NewFile() = default;
  ~NewFile();  // removes the temporary file unless committed
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  // Creates the file in `dir`, unnamed or under a temporary name.
  int Begin(const std::string& dir);
  int Write(std::span<const uint8_t> data);
  // Closes the file and links it as dir/stem + ext, or dir/stem-2 + ext,
  // dir/stem-3 + ext, ..., the first name that is free; *path gets it. With
  // `numbers`, the names found taken by earlier calls are not tried again.
  int Commit(const std::string& stem, const std::string& ext, std::string* path,
             NameNumbers* numbers = nullptr);
  // Removes the file.
  void Abandon();

  // Removes the temporary file of the NewFile in progress, if any, when the
  // program is interrupted or terminated, then ends it as the signal would.
  // A signal that arrives while a temporary file is being made, named or
  // removed takes effect when that step is over.
  static void RemoveOnSignals();

 private:
  int LinkAs(const std::string& path);

  std::string dir_;
  std::string temp_;  // the temporary name, when the file has one
  int fd_ = -1;
  bool unnamed_ = false;  // the open file has no name yet
};

// What CopyInto did: the bytes copied, and the errno of a failed read or
// write (0 when none failed).
struct CopyResult {
  int64_t copied = 0;
  int read_error = 0;
  int write_error = 0;
};

// Copies `length` bytes at `start` of `fd` to `out` through `buffer`, and
// shows each piece read to `seen` when given. A file that ends early (it may
// shrink while it is read) ends the copy there: no byte is made up.
CopyResult CopyInto(NewFile& out, int fd, int64_t start, int64_t length, std::span<uint8_t> buffer,
                    const std::function<void(std::span<const uint8_t>)>& seen = {});
// The same from bytes in memory, `block` bytes at a time.
CopyResult CopyInto(NewFile& out, std::span<const uint8_t> bytes, int64_t start, int64_t length,
                    size_t block, const std::function<void(std::span<const uint8_t>)>& seen = {});

}  // namespace sonarex::cli
