#pragma once

#include <string>
#include <string_view>

namespace sonarex {

// Failures of the numbered-file layer, each shown to the user with its
// standard text.
enum class FileError {
  kNone,
  kFileNotFound,
  kPathNotFound,
  kBadFileName,
  kAccessError,
  kDiskFull,
  kAlreadyOpen,
  kBadRecordNumber,
  kTooManyFiles,
  kOutOfMemory,
  kLinkLoop,       // ELOOP: a loop of symbolic links, or one where none may be followed
  kNotRegularFile, // a socket where a file was asked for
  kDeviceIo,
};

// The standard text of a failure ("" for kNone).
std::string_view FileErrorText(FileError error);

// Maps an errno value of an operation on `name` to a failure. ENOENT is told
// apart by looking at the name's directory part: "Path not found" when that is
// missing or not a directory, "File not found" otherwise.
FileError FileErrorFromErrno(int err, const std::string& name = {});

}  // namespace sonarex
