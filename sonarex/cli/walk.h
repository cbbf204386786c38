#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace sonarex::cli {

// One entry of a folder walk: a file to scan, or one that cannot be
// (`error` is then its errno) or is passed over (`skipped`).
struct WalkEntry {
  std::string path;
  int64_t size = 0;  // from the walk's stat; the scan takes the file's size again
  int error = 0;
  bool skipped = false;       // a special file or a link to a folder
  const char* why = nullptr;  // for a skipped entry
  // With WalkOptions::open_files, a file's open descriptor (read-only,
  // non-blocking), from which its size was taken; the walk closes it when
  // the visit returns. -1 otherwise.
  int fd = -1;
};

struct WalkOptions {
  // Each file is opened by the walk, relative to its folder, and handed over
  // open, so that what is scanned is what the walk looked at.
  bool open_files = false;
  // Called between the look at an entry (`name` in the folder `dir_fd`) and
  // its open: tests change the entry there.
  std::function<void(int dir_fd, const std::string& name)> after_look;
};

// The files under the folder `root`, down the whole tree, in sorted order of
// their names (bytewise) at every level. Symbolic links to folders are not
// followed, so there are no loops (a folder reached twice, through a bind
// mount, is passed over too); FIFOs, sockets and devices are skipped; a
// folder that cannot be read and a link to nothing are entries with an error.
// Every entry is opened relative to its folder's descriptor, folders
// without following a link, and judged by what the open descriptor is: an
// entry swapped for a link between the look and the open is never followed.
// Each entry goes to `visit` as it is reached: memory grows with the depth of
// the tree and the size of its folders, not with the number of files.
void WalkFolder(const std::string& root, const std::function<void(const WalkEntry&)>& visit,
                const WalkOptions& options = {});

}  // namespace sonarex::cli
