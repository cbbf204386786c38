#include "writer.h"

#include <unistd.h>

#include <cstdio>
#include <new>
#include <vector>

namespace patsweep {

namespace {

// Large enough that a module takes few system calls, small against the module itself.
constexpr std::size_t kStreamBuffer = 256 * 1024;

class Writer {
 public:
  explicit Writer(std::FILE* f) : f_(f) {}
  void Put(const void* data, std::size_t n) {
    if (n != 0 && std::fwrite(data, 1, n, f_) != n) ok_ = false;
  }
  // Ends a group of writes: true when every write since the last group succeeded.
  bool EndGroup() {
    bool ok = ok_;
    ok_ = true;
    return ok;
  }

 private:
  std::FILE* f_;
  bool ok_ = true;
};

bool WriteAll(std::FILE* f, const ModRecord& mod) {
  Writer out(f);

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
  if (!out.EndGroup()) return false;

  // The caller deletes the only other copy once this reports success, so the data must
  // be on disk by then.
  return std::fflush(f) == 0 && ::fsync(fileno(f)) == 0;
}

}  // namespace

int SaveMod(const ModRecord& mod, const std::string& path) {
  std::vector<char> buffer;
  try {
    buffer.resize(kStreamBuffer);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  std::setvbuf(f, buffer.data(), _IOFBF, buffer.size());
  const bool written = WriteAll(f, mod);
  const bool closed = std::fclose(f) == 0;
  if (written && closed) return 1;
  std::remove(path.c_str());
  return 0;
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
