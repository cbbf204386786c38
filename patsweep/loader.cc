#include "loader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

namespace patsweep {

namespace {

// A sequential byte source of known total size.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::uint64_t Size() const = 0;
  // Reads exactly n bytes; false on a short read or an error.
  virtual bool Read(std::uint8_t* dst, std::size_t n) = 0;
};

class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint64_t Size() const override { return bytes_.size(); }
  bool Read(std::uint8_t* dst, std::size_t n) override {
    if (n > bytes_.size() - pos_) return false;
    if (n != 0) std::memcpy(dst, bytes_.data() + pos_, n);
    pos_ += n;
    return true;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

class FileSource : public ByteSource {
 public:
  // Reads `fd` from its current position; the caller closes it.
  FileSource(FileSystem& fs, int fd, std::uint64_t size) : fs_(fs), fd_(fd), size_(size) {}
  std::uint64_t Size() const override { return size_; }
  bool Read(std::uint8_t* dst, std::size_t n) override {
    while (n > 0) {
      ssize_t got = fs_.Read(fd_, dst, n);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      dst += got;
      n -= static_cast<std::size_t>(got);
    }
    return true;
  }

 private:
  FileSystem& fs_;
  int fd_;
  std::uint64_t size_;
};

// Reads exactly `n` bytes at `offset`; false with errno set (EIO at the file's end).
bool ReadAt(const OpenFile& file, std::uint64_t offset, std::uint8_t* dst, std::size_t n) {
  while (n > 0) {
    const ssize_t got = file.fs().Pread(file.fd(), dst, n, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got == 0) errno = EIO;
    if (got <= 0) return false;
    dst += got;
    offset += static_cast<std::uint64_t>(got);
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

std::unique_ptr<ModRecord> Load(ByteSource& in, const std::string& path, SampleData data) {
  auto mod = std::make_unique<ModRecord>();
  mod->path = path;

  std::uint8_t header[kHeaderBytes];
  if (!in.Read(header, sizeof header)) return nullptr;

  std::memcpy(mod->title, header, kTitleBytes);
  std::memcpy(mod->id, header + kIdOffset, kIdBytes);
  mod->channels = static_cast<std::uint8_t>(ChannelsForId(mod->id));
  if (mod->channels == 0) return nullptr;

  for (int s = 1; s <= kStoredSamples; ++s) {
    std::memcpy(mod->samples[s].header.bytes.data(), header + 20 + (s - 1) * kSampleHeaderBytes,
                kSampleHeaderBytes);
  }
  mod->songLength = header[kSongLengthOffset];
  mod->restart = header[kRestartOffset];
  std::memcpy(mod->orders.data(), header + kOrdersOffset, kOrderEntries);

  // A song length of 0 would leave nothing to write back but a header whose order
  // table names a pattern it does not hold; above 128 the order table cannot hold it.
  if (mod->songLength == 0 || mod->songLength > kOrderEntries) return nullptr;

  int highest = 0;
  for (std::uint8_t o : mod->orders) highest = std::max<int>(highest, o);
  if (highest >= kPatternSlots) return nullptr;
  const int patternCount = highest + 1;

  // A file shorter than its header announces is refused before anything is allocated,
  // so that it is never rewritten from data the program does not hold.
  const std::size_t patternBytes = PatternFileBytes(mod->channels);
  std::uint64_t needed = kHeaderBytes + static_cast<std::uint64_t>(patternCount) * patternBytes;
  for (int s = 1; s <= kStoredSamples; ++s) needed += 2ull * mod->samples[s].header.LengthWords();
  if (in.Size() < needed) return nullptr;

  // All patterns in one read: they lie back to back in the file.
  std::vector<std::uint8_t> raw(patternCount * patternBytes);
  if (!in.Read(raw.data(), raw.size())) return nullptr;
  const std::size_t rowBytes = static_cast<std::size_t>(mod->channels) * kCellBytes;
  for (int p = 0; p < patternCount; ++p) {
    auto pattern = std::make_unique<PatternBuffer>();
    const std::uint8_t* from = raw.data() + p * patternBytes;
    for (int row = 0; row < kRows; ++row) {
      std::memcpy(pattern->Cell(row, 0), from + row * rowBytes, rowBytes);
    }
    mod->patterns[p] = std::move(pattern);
  }
  for (int i = 0; i < mod->songLength; ++i) mod->patterns[mod->orders[i]]->played = true;

  std::uint64_t offset = kHeaderBytes + static_cast<std::uint64_t>(patternCount) * patternBytes;
  for (int s = 1; s <= kStoredSamples; ++s) {
    SampleSlot& slot = mod->samples[s];
    const std::size_t half = slot.header.LengthWords();
    if (half == 0) continue;
    slot.fileOffset = offset;
    offset += 2 * half;
    if (data == SampleData::kLeftInFile) continue;
    slot.firstHalf = std::make_unique_for_overwrite<std::uint8_t[]>(half);
    slot.secondHalf = std::make_unique_for_overwrite<std::uint8_t[]>(half);
    if (!in.Read(slot.firstHalf.get(), half) || !in.Read(slot.secondHalf.get(), half)) {
      return nullptr;
    }
  }
  return mod;
}

}  // namespace

std::unique_ptr<ModRecord> LoadMod(const std::string& path, FileSystem& fs, SampleData data) {
  try {
    // A FIFO or a device may have taken the name since the listing: opening it must
    // not wait for a writer or a carrier, and only a regular file is read.
    const int fd = fs.Open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fs.Fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      fs.Close(fd);
      return nullptr;
    }
    OpenFile file(fs, fd);
    FileSource in(fs, fd, static_cast<std::uint64_t>(st.st_size));
    auto mod = Load(in, path, data);
    if (!mod) return nullptr;
    mod->source = FileIdentity::Of(st);
    if (data == SampleData::kLeftInFile) mod->dataFile = std::move(file);
    return mod;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

std::unique_ptr<ModRecord> LoadModFromMemory(std::span<const std::uint8_t> bytes,
                                             const std::string& path) {
  try {
    MemorySource in(bytes);
    return Load(in, path, SampleData::kRead);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

bool ReadSampleData(ModRecord& mod) {
  try {
    for (int s = 1; s <= kStoredSamples; ++s) {
      SampleSlot& slot = mod.samples[s];
      const std::size_t half = slot.header.LengthWords();
      if (half == 0 || slot.InMemory()) continue;
      if (!mod.dataFile.IsOpen()) {
        errno = EBADF;
        return false;
      }
      auto first = std::make_unique_for_overwrite<std::uint8_t[]>(half);
      auto second = std::make_unique_for_overwrite<std::uint8_t[]>(half);
      if (!ReadAt(mod.dataFile, slot.fileOffset, first.get(), half) ||
          !ReadAt(mod.dataFile, slot.fileOffset + half, second.get(), half)) {
        return false;
      }
      slot.firstHalf = std::move(first);
      slot.secondHalf = std::move(second);
    }
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return false;
  }
  mod.dataFile.Close();
  return true;
}

void FreeMod(std::unique_ptr<ModRecord> mod) { mod.reset(); }

}  // namespace patsweep
