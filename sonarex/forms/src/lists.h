#pragma once

// The drive, directory and file lists, and the file system reading behind them.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "src/engine.h"

namespace sonarex::forms {

std::unique_ptr<ControlBase> MakeDriveList(WindowImpl& window, const ControlSpec& desc);
std::unique_ptr<ControlBase> MakeDirList(WindowImpl& window, const ControlSpec& desc);
std::unique_ptr<ControlBase> MakeFileList(WindowImpl& window, const ControlSpec& desc);

// What one read of a directory found: its visible subdirectories and its
// regular files (links followed), each sorted by name in byte order.
struct DirContents {
  std::vector<std::string> dirs;
  struct File {
    std::string name;
    bool hidden = false;
    bool read_only = false;
  };
  std::vector<File> files;
};
// Reads `path`; on failure returns the errno value, else 0.
int ReadDirectory(const std::string& path, DirContents* out);

// `path` made absolute against `base` and normalised: no ".", "..", empty
// parts or trailing '/' (except "/" itself).
std::string NormalPath(std::string_view base, std::string_view path);
// The process's current directory ("/" if it cannot be told).
std::string CurrentDirectory();

// DOS-style name matching without regard to case: "*" any run, "?" one
// character, "*.*" every name; several patterns separated by ';'.
bool MatchPattern(std::string_view patterns, std::string_view name);

}  // namespace sonarex::forms
