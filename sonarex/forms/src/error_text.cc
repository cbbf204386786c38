#include "forms/error_text.h"

#include <cerrno>

#include "files/file_error.h"

namespace sonarex::forms {

// The texts and their errno mapping are the file layer's; a list only adds
// that a missing directory is a missing path.
std::string_view ErrorText(int err, ErrorSubject subject) {
  if (err == ENOENT && subject == ErrorSubject::kDirectory) {
    return FileErrorText(FileError::kPathNotFound);
  }
  const FileError error = FileErrorFromErrno(err);
  return FileErrorText(error == FileError::kNone ? FileError::kDeviceIo : error);
}

}  // namespace sonarex::forms
