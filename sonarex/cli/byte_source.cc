#include "cli/byte_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/cli_texts.h"
#include "files/file_error.h"
#include "files/file_system.h"

namespace sonarex::cli {

int ByteSource::ReadAt(int64_t offset, std::span<uint8_t> out) const {
  if (fd_ < 0) {
    const auto size = std::ssize(memory_);
    const size_t n =
        offset < size ? static_cast<size_t>(std::min<int64_t>(std::ssize(out), size - offset)) : 0;
    if (n > 0) std::memcpy(out.data(), memory_.data() + offset, n);
    if (n < out.size()) std::memset(out.data() + n, 0, out.size() - n);
    return 0;
  }
  return fs_->ReadFully(fd_, offset, out);
}

RangeRead ByteSource::Read(int64_t start, int64_t length, util::Sha256& sha,
                           std::vector<uint8_t>* keep, CopyBuffer& buffer) const {
  return fd_ >= 0 ? ReadRange(*fs_, fd_, start, length, buffer.get(), sha, keep)
                  : ReadRange(memory_, start, length, sha, keep);
}

CopyResult ByteSource::CopyTo(NewFile& out, int64_t start, int64_t length, CopyBuffer& buffer,
                              const std::function<void(std::span<const uint8_t>)>& seen) const {
  return fd_ >= 0 ? CopyInto(out, fd_, start, length, buffer.get(), seen)
                  : CopyInto(out, memory_, start, length, CopyBuffer::kSize, seen);
}

int64_t ByteSource::CurrentSize() const {
  if (fd_ < 0) return std::ssize(memory_);
  const off_t end = fs_->End(fd_);
  return end < 0 ? 0 : static_cast<int64_t>(end);
}

std::string BaseName(const std::string& path) {
  std::string name = path;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  const size_t slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

OpenedFile OpenScanned(FileSystem& fs, const std::string& name, int given) {
  OpenedFile opened;
  // The open never blocks, and the file is then read in blocking mode.
  const int fd = given >= 0 ? given : fs.Open(name, O_RDONLY);
  if (fd < 0) {
    const int err = errno;
    // A socket cannot be opened at all.
    struct stat st {};
    if (err == ENXIO && fs.Stat(name, &st) == 0 && S_ISSOCK(st.st_mode)) {
      opened.refusal = FileErrorText(FileError::kNotRegularFile);
    } else {
      opened.refusal = texts::FailureText(err, name);
    }
    return opened;
  }
  struct stat st {};
  std::string refusal;
  if (fs.Fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    refusal = texts::FailureText(S_ISDIR(st.st_mode) ? EISDIR : errno, name);
  } else if (S_ISSOCK(st.st_mode)) {
    refusal = FileErrorText(FileError::kNotRegularFile);
  } else if (S_ISFIFO(st.st_mode)) {
    refusal = texts::kNotSeekable;
  } else if (S_ISCHR(st.st_mode)) {
    refusal = texts::kCharacterDevice;
  }
  off_t end = -1;
  if (refusal.empty()) {
    if (given >= 0) {
      // The walk's descriptor: blocking reads from here on.
      const int flags = ::fcntl(fd, F_GETFL);
      if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    end = fs.End(fd);
    // Modules are copied from anywhere in the file.
    if (end < 0) refusal = texts::kNotSeekable;
  }
  if (!refusal.empty()) {
    if (fd != given) fs.Close(fd);
    opened.refusal = std::move(refusal);
    return opened;
  }
  opened.fd = fd;
  opened.size = static_cast<int64_t>(end);
  return opened;
}

}  // namespace sonarex::cli
