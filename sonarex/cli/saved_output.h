#pragma once

#include <string>

#include "extract/new_file.h"

namespace sonarex::cli {

// Standard output written to a file that gets its name only when the run is
// complete: written to a new file beside it without a name (NewFile: under a
// temporary name where the file system makes no unnamed files), given its
// name in the old one's place at the end, and gone if the program ends
// first, however it ends. A file under the name is therefore always a whole
// run's output, and no temporary file stays behind. Errors are errno values.
class SavedOutput {
 public:
  SavedOutput() = default;
  SavedOutput(const SavedOutput&) = delete;
  SavedOutput& operator=(const SavedOutput&) = delete;

  // Sends standard output to a new file beside `path`.
  int Begin(const std::string& path);
  // Flushes standard output to disk and gives the file its name.
  int Commit();

 private:
  std::string path_;
  NewFile file_;
};

}  // namespace sonarex::cli
