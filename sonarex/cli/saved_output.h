#pragma once

#include <string>

namespace sonarex::cli {

// Standard output written to a file that gets its name only when the run is
// complete: written to a temporary name beside it, renamed over it at the
// end, and removed if the program is interrupted or terminated first. A
// file under the name is therefore always a whole run's output, and one
// under the temporary name never stays behind. Errors are errno values.
class SavedOutput {
 public:
  SavedOutput() = default;
  ~SavedOutput();  // removes the temporary file unless committed
  SavedOutput(const SavedOutput&) = delete;
  SavedOutput& operator=(const SavedOutput&) = delete;

  // Sends standard output to a temporary file beside `path`.
  int Begin(const std::string& path);
  // Flushes standard output to disk and gives the file its name.
  int Commit();

 private:
  std::string path_;
  std::string temp_;
};

}  // namespace sonarex::cli
