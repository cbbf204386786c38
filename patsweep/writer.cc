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

bool WriteFully(int fd, const std::uint8_t* data, std::size_t n) {
  while (n > 0) {
    const ssize_t put = ::write(fd, data, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

// A buffered output stream over a descriptor. A failed write marks the current group
// of writes as failed; the writes after it are still made, as the group goes on.
class Writer {
 public:
  Writer(int fd, std::uint8_t* buffer) : fd_(fd), buffer_(buffer) {}
  void Put(const void* data, std::size_t n) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    if (used_ + n > kStreamBuffer) Flush();
    if (n >= kStreamBuffer) {
      if (!WriteFully(fd_, bytes, n)) ok_ = false;
      return;
    }
    std::memcpy(buffer_ + used_, bytes, n);
    used_ += n;
  }
  void Flush() {
    if (used_ != 0 && !WriteFully(fd_, buffer_, used_)) ok_ = false;
    used_ = 0;
  }
  // Ends a group of writes: true when every write since the last group succeeded.
  bool EndGroup() {
    Flush();
    const bool ok = ok_;
    ok_ = true;
    return ok;
  }

 private:
  int fd_;
  std::uint8_t* buffer_;
  std::size_t used_ = 0;
  bool ok_ = true;
};

bool WriteAll(int fd, std::uint8_t* buffer, const ModRecord& mod) {
  Writer out(fd, buffer);

  out.Put(mod.title, kTitleBytes);
  for (int s = 1; s <= kStoredSamples; ++s) {
    out.Put(mod.samples[s].header.bytes.data(), kSampleHeaderBytes);
  }
  out.Put(&mod.songLength, 1);
  out.Put(&mod.restart, 1);
  out.Put(mod.orders.data(), kOrderEntries);
  out.Put(mod.id, kIdBytes);
  if (!out.EndGroup()) return false;

  for (int p = 0; p < kPatternSlots && mod.patterns[p]; ++p) {
    const PatternBuffer& pattern = *mod.patterns[p];
    for (int row = 0; row < kRows; ++row) {
      for (int ch = 0; ch < mod.channels; ++ch) out.Put(pattern.Cell(row, ch), kCellBytes);
    }
  }
  if (!out.EndGroup()) return false;

  for (int s = 1; s <= kStoredSamples; ++s) {
    const SampleSlot& slot = mod.samples[s];
    const std::size_t half = slot.header.LengthWords();
    if (half == 0) continue;
    out.Put(slot.firstHalf.get(), half);
    out.Put(slot.secondHalf.get(), half);
  }
  return out.EndGroup();
}

}  // namespace

int WriteMod(const ModRecord& mod, const std::string& path, int mode) {
  // One buffer for every save of the run: a fresh one per module would cost a page
  // fault per 4 KiB of it each time.
  static std::unique_ptr<std::uint8_t[]> buffer;
  if (!buffer) {
    buffer.reset(new (std::nothrow) std::uint8_t[kStreamBuffer]);
    if (!buffer) return -1;
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  // A module that only its owner could read stays so; failing to copy the bits is no
  // reason to lose the save.
  if (mode >= 0) (void)::fchmod(fd, static_cast<mode_t>(mode) & 07777);
  if (!WriteAll(fd, buffer.get(), mod)) {
    ::close(fd);
    ::unlink(path.c_str());
    return -1;
  }
  return fd;
}

bool FinishSave(int fd) {
  // The caller deletes the only other copy once this reports success, so the data must
  // be on disk by then.
  const bool synced = ::fsync(fd) == 0;
  const bool closed = ::close(fd) == 0;
  return synced && closed;
}

int SaveMod(const ModRecord& mod, const std::string& path) {
  const int fd = WriteMod(mod, path);
  if (fd < 0) return 0;
  if (!FinishSave(fd)) {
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
