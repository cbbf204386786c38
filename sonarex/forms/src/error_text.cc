#include "forms/error_text.h"

#include <cerrno>

namespace sonarex::forms {

std::string_view ErrorText(int err, ErrorSubject subject) {
  switch (err) {
    case ENOENT:
      return subject == ErrorSubject::kDirectory ? "Path not found" : "File not found";
    case ENOTDIR:
      return "Path not found";
    case ENAMETOOLONG:
    case EINVAL:
      return "Bad file name";
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
    case EEXIST:
      return "Path/File access error";
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return "Disk full";
    case EMFILE:
    case ENFILE:
      return "Too many files";
    case ENOMEM:
      return "Out of memory";
    default:
      return "Device I/O error";
  }
}

}  // namespace sonarex::forms
