#pragma once

#include <string_view>

namespace sonarex::forms {

// What a failing file system call was working on: the standard texts tell a
// missing file ("File not found") from a missing directory ("Path not found").
enum class ErrorSubject { kFile, kDirectory };

// The platform's standard failure text for an errno value:
//   "File not found", "Path not found", "Bad file name",
//   "Path/File access error", "Disk full", "Too many files", "Out of memory",
//   and "Device I/O error" for EIO and everything else.
// ENOENT is "File not found" for a file and "Path not found" for a
// directory; ENOTDIR is always "Path not found".
std::string_view ErrorText(int err, ErrorSubject subject = ErrorSubject::kFile);

}  // namespace sonarex::forms
