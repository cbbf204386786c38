#pragma once

#include <span>
#include <string>

namespace sonarex::cli {

// A file written beside its final place under a temporary name and given
// its name only when complete, so that no existing file is ever replaced and
// no half-written file is left under a real name. Errors are errno values.
class NewFile {
 public:
  NewFile() = default;
  ~NewFile();  // removes the temporary file unless committed
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  // Creates the temporary file in `dir`.
  int Begin(const std::string& dir);
  int Write(std::span<const uint8_t> data);
  // Closes the file and links it as dir/stem + ext, or dir/stem-2 + ext,
  // dir/stem-3 + ext, ..., the first name that is free; *path gets it.
  int Commit(const std::string& stem, const std::string& ext, std::string* path);
  // Removes the temporary file.
  void Abandon();

  // Removes the temporary file of the NewFile in progress, if any, when the
  // program is interrupted or terminated, then ends it as the signal would.
  static void RemoveOnSignals();

 private:
  int LinkAs(const std::string& path);

  std::string dir_;
  std::string temp_;
  int fd_ = -1;
};

}  // namespace sonarex::cli
