#include "files/file_error.h"

#include <sys/stat.h>

#include <cerrno>

namespace sonarex {

std::string_view FileErrorText(FileError error) {
  switch (error) {
    case FileError::kNone:
      return "";
    case FileError::kFileNotFound:
      return "File not found";
    case FileError::kPathNotFound:
      return "Path not found";
    case FileError::kBadFileName:
      return "Bad file name";
    case FileError::kAccessError:
      return "Path/File access error";
    case FileError::kDiskFull:
      return "Disk full";
    case FileError::kAlreadyOpen:
      return "File already open";
    case FileError::kBadRecordNumber:
      return "Bad record number";
    case FileError::kTooManyFiles:
      return "Too many files";
    case FileError::kOutOfMemory:
      return "Out of memory";
    case FileError::kLinkLoop:
      return "Too many levels of symbolic links";
    case FileError::kNotRegularFile:
      return "not a regular file";
    case FileError::kDeviceIo:
      break;
  }
  return "Device I/O error";
}

namespace {

// True when the directory that would hold `name` exists.
bool DirectoryPartExists(const std::string& name) {
  const auto slash = name.rfind('/');
  if (slash == std::string::npos) return true;  // the current directory
  const std::string dir = slash == 0 ? "/" : name.substr(0, slash);
  struct stat st {};
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

FileError FileErrorFromErrno(int err, const std::string& name) {
  switch (err) {
    case 0:
      return FileError::kNone;
    case ENOENT:
      return DirectoryPartExists(name) ? FileError::kFileNotFound : FileError::kPathNotFound;
    case ENOTDIR:
      return FileError::kPathNotFound;
    case ENAMETOOLONG:
    case EINVAL:
      return FileError::kBadFileName;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
    case EEXIST:
      return FileError::kAccessError;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return FileError::kDiskFull;
    case EMFILE:
    case ENFILE:
      return FileError::kTooManyFiles;
    case ENOMEM:
      return FileError::kOutOfMemory;
    case ELOOP:
      return FileError::kLinkLoop;
    default:
      return FileError::kDeviceIo;
  }
}

}  // namespace sonarex
