#include "archives/member_file.h"
#include "archives/texts.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace sonarex::archives {

MemberFile::~MemberFile() {
  if (fd_ >= 0) ::close(fd_);
  use_.held.fetch_sub(temp_bytes_, std::memory_order_relaxed);
}

int MemberFile::Room(int64_t more) {
  if (use_.held.load(std::memory_order_relaxed) + more > limits_.max_temp_held) {
    why_ = texts::TempFilesHold(limits_.max_temp_held);
    return kPastTempLimit;
  }
  if (use_.written.load(std::memory_order_relaxed) + more > limits_.max_temp_written) {
    why_ = texts::TempFilesWritten(limits_.max_temp_written);
    return kPastTempLimit;
  }
  return 0;
}

int MemberFile::WriteTemp(const uint8_t* p, size_t length) {
  const auto n = static_cast<int64_t>(length);
  if (const int err = Room(n); err != 0) return err;
  use_.held.fetch_add(n, std::memory_order_relaxed);
  use_.written.fetch_add(n, std::memory_order_relaxed);
  temp_bytes_ += n;
  return limits_.file_system().WriteFully(fd_, temp_bytes_ - n, {p, length});
}

int MemberFile::Reserve(int64_t bytes) {
  if (!in_memory() || bytes <= 0) return 0;
  if (bytes > limits_.memory) {
    if (const int err = Room(bytes); err != 0) return err;
    return MoveToDisk();
  }
  Grow(static_cast<size_t>(bytes));
  return 0;
}

int MemberFile::Append(const void* data, size_t length) {
  if (length == 0) return 0;  // an empty member has no buffer to copy into
  const auto* p = static_cast<const uint8_t*>(data);
  if (in_memory() && size_ + static_cast<int64_t>(length) > limits_.memory) {
    if (const int err = MoveToDisk(); err != 0) return err;
  }
  if (on_disk_) {
    // Gathered into large writes: a file system's write of a few KiB
    // costs several times its copy (libarchive's blocks are that small).
    if (staged_ + length > kStage) {
      if (const int err = Flush(); err != 0) return err;
    }
    if (length >= kStage) {
      const int err = WriteTemp(p, length);
      if (err == 0) size_ += static_cast<int64_t>(length);
      return err;
    }
    // Staged bytes are counted as they come, so that a member stops where
    // the temporary files' limit lies.
    if (const int err = Room(static_cast<int64_t>(staged_ + length)); err != 0) return err;
    if (stage_ == nullptr) stage_.reset(new uint8_t[kStage]);
    std::memcpy(stage_.get() + staged_, p, length);
    staged_ += length;
    size_ += static_cast<int64_t>(length);
    return 0;
  }
  const size_t end = static_cast<size_t>(size_) + length;
  if (end > capacity_) {
    Grow(std::max({end, capacity_ * 2, size_t{64} << 10}));
  }
  std::memcpy(bytes_.get() + size_, p, length);
  size_ = static_cast<int64_t>(end);
  return 0;
}

int MemberFile::Finish() {
  const int err = Flush();
  stage_.reset();
  return err;
}

int MemberFile::File(int* fd) {
  if (fd_ < 0) {
    fd_ = ::memfd_create("member", MFD_CLOEXEC);
    if (fd_ < 0) return errno;
    // A file in memory, which the run's file system has no part in.
    if (const int err =
            FileSystem::Real().WriteFully(fd_, 0, {bytes_.get(), static_cast<size_t>(size_)});
        err != 0) {
      return err;
    }
  }
  *fd = fd_;
  return 0;
}

void MemberFile::Grow(size_t capacity) {
  capacity =
      std::max(static_cast<size_t>(size_), std::min(capacity, static_cast<size_t>(limits_.memory)));
  if (capacity <= capacity_) return;
  std::unique_ptr<uint8_t[]> bigger(new uint8_t[capacity]);
  if (size_ > 0) std::memcpy(bigger.get(), bytes_.get(), static_cast<size_t>(size_));
  bytes_ = std::move(bigger);
  capacity_ = capacity;
}

int MemberFile::Flush() {
  if (staged_ == 0) return 0;
  const int err = WriteTemp(stage_.get(), staged_);
  staged_ = 0;
  return err;
}

int MemberFile::MoveToDisk() {
  std::string dir = limits_.temp_dir;
  if (dir.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    dir = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  }
  int disk = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC | O_EXCL, 0600);
  if (disk < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    // A file system without O_TMPFILE: a named file, unlinked at once.
    std::string path = dir + "/sonarex-member-XXXXXX";
    disk = ::mkostemp(path.data(), O_CLOEXEC);
    if (disk >= 0) ::unlink(path.c_str());
  }
  if (disk < 0) return errno;
  fd_ = disk;
  if (const int err = WriteTemp(bytes_.get(), static_cast<size_t>(size_)); err != 0) {
    ::close(disk);
    fd_ = -1;
    return err;
  }
  on_disk_ = true;
  bytes_.reset();
  capacity_ = 0;
  return 0;
}

}  // namespace sonarex::archives
