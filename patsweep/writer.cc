#include "writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace patsweep {

namespace {

// Large enough that a module takes few system calls, small against the module itself.
constexpr std::size_t kStreamBuffer = 256 * 1024;

// A buffered output stream over a descriptor. After a failed write nothing more is
// written; the error of that write is kept for the caller.
class Writer {
 public:
  Writer(FileSystem& fs, int fd, std::uint8_t* buffer) : fs_(fs), fd_(fd), buffer_(buffer) {}
  void Put(const void* data, std::size_t n) {
    if (!ok_) return;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    if (used_ + n > kStreamBuffer) Flush();
    if (n >= kStreamBuffer) {
      Fail(WriteAll(fs_, fd_, bytes, n));
      return;
    }
    std::memcpy(buffer_ + used_, bytes, n);
    used_ += n;
  }
  void Flush() {
    if (used_ != 0 && ok_) Fail(WriteAll(fs_, fd_, buffer_, used_));
    used_ = 0;
  }
  // Copies `n` bytes from `offset` of `file`, an open file of the same file system.
  void Copy(const OpenFile& file, std::uint64_t offset, std::size_t n) {
    Flush();
    if (!ok_) return;
    if (!file.IsOpen()) {
      errno = EBADF;
      Fail(false);
      return;
    }
    Fail(CopyAll(fs_, file.fd(), static_cast<off_t>(offset), fd_, n));
  }
  // Writes what is buffered: true when every write succeeded, else false with errno
  // set to the error of the one that failed.
  bool Finish() {
    Flush();
    if (!ok_) errno = error_;
    return ok_;
  }

 private:
  void Fail(bool written) {
    if (written || !ok_) return;
    ok_ = false;
    error_ = errno;
  }

  FileSystem& fs_;
  int error_ = 0;
  int fd_;
  std::uint8_t* buffer_;
  std::size_t used_ = 0;
  bool ok_ = true;
};

bool WriteAll(FileSystem& fs, int fd, std::uint8_t* buffer, const ModRecord& mod) {
  Writer out(fs, fd, buffer);

  out.Put(mod.title, kTitleBytes);
  for (int s = 1; s <= kStoredSamples; ++s) {
    out.Put(mod.samples[s].header.bytes.data(), kSampleHeaderBytes);
  }
  out.Put(&mod.songLength, 1);
  out.Put(&mod.restart, 1);
  out.Put(mod.orders.data(), kOrderEntries);
  out.Put(mod.id, kIdBytes);

  for (int p = 0; p < kPatternSlots && mod.patterns[p]; ++p) {
    const PatternBuffer& pattern = *mod.patterns[p];
    for (int row = 0; row < kRows; ++row) {
      for (int ch = 0; ch < mod.channels; ++ch) out.Put(pattern.Cell(row, ch), kCellBytes);
    }
  }

  // Data left in the module's file is copied from there by the kernel, neighbouring
  // samples in one copy.
  std::uint64_t copyFrom = 0;
  std::size_t copyBytes = 0;
  const auto copyPending = [&] {
    if (copyBytes != 0) out.Copy(mod.dataFile, copyFrom, copyBytes);
    copyBytes = 0;
  };
  for (int s = 1; s <= kStoredSamples; ++s) {
    const SampleSlot& slot = mod.samples[s];
    const std::size_t half = slot.header.LengthWords();
    if (half == 0) continue;
    if (slot.InMemory()) {
      copyPending();
      out.Put(slot.firstHalf.get(), half);
      out.Put(slot.secondHalf.get(), half);
    } else if (copyBytes != 0 && copyFrom + copyBytes == slot.fileOffset) {
      copyBytes += 2 * half;
    } else {
      copyPending();
      copyFrom = slot.fileOffset;
      copyBytes = 2 * half;
    }
  }
  copyPending();
  return out.Finish();
}

}  // namespace

bool WriteMod(FileSystem& fs, int fd, const ModRecord& mod) {
  // One buffer for every save of the run: a fresh one per module would cost a page
  // fault per 4 KiB of it each time.
  static std::unique_ptr<std::uint8_t[]> buffer;
  if (!buffer) {
    buffer.reset(new (std::nothrow) std::uint8_t[kStreamBuffer]);
    if (!buffer) {
      errno = ENOMEM;
      return false;
    }
  }
  return WriteAll(fs, fd, buffer.get(), mod);
}

std::uint64_t WrittenBytes(const ModRecord& mod) {
  std::uint64_t bytes = kHeaderBytes + mod.PatternCount() * PatternFileBytes(mod.channels);
  for (int s = 1; s <= kStoredSamples; ++s) bytes += 2ull * mod.samples[s].header.LengthWords();
  return bytes;
}

int SaveMod(const ModRecord& mod, const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return 0;
  // The data must be on disk before a caller may count on it.
  const bool written = WriteMod(SystemFileSystem(), fd, mod) && ::fsync(fd) == 0;
  if (!(::close(fd) == 0 && written)) {
    ::unlink(path.c_str());
    return 0;
  }
  return 1;
}

void AddExtension(std::string& text, std::string_view ext, bool replace) {
  const std::size_t slash = text.rfind('/');
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = text.rfind('.');
  const bool hasExtension = dot != std::string::npos && dot > nameStart;
  if (!hasExtension) {
    text += ext;
  } else if (replace) {
    text.replace(dot, std::string::npos, ext);
  }
}

}  // namespace patsweep
