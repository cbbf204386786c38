#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "formats/format.h"

namespace sonarex::formats {

// Little- and big-endian fields of a header held in memory.
inline uint32_t U16le(const uint8_t* p) { return p[0] | uint32_t{p[1]} << 8; }
inline uint32_t U16be(const uint8_t* p) { return uint32_t{p[0]} << 8 | p[1]; }
inline uint32_t U32le(const uint8_t* p) { return U16le(p) | U16le(p + 2) << 16; }
inline uint32_t U32be(const uint8_t* p) { return U16be(p) << 16 | U16be(p + 2); }

// A reason text made like printf.
[[gnu::format(printf, 1, 2)]] std::string Say(const char* format, ...);

// Reason texts shared by every format.
namespace why {
inline constexpr char kBeforeFile[] = "starts %lld bytes before the file";
inline constexpr char kHeaderCut[] = "header cut off by the end of the file";
inline constexpr char kReadFailed[] = "read failed";
inline constexpr char kNoId[] = "no ID at offset %d";
}  // namespace why

// Bounds-safe reads of one possible module, at offsets counted from its first
// byte. Nothing is read outside the scanned file.
class ModuleView {
 public:
  ModuleView(int64_t start, int64_t file_size, const ReadAtFn& read)
      : start_(start), available_(file_size - start), read_(read) {}

  // Bytes of the file from the module's first byte on.
  int64_t available() const { return available_; }

  // The n bytes at `offset` lie inside the file.
  bool Inside(int64_t offset, int64_t n) const {
    return offset >= 0 && n >= 0 && offset <= available_ && n <= available_ - offset;
  }
  // Reads out.size() bytes at `offset`; false when they do not lie inside the
  // file or the read fails.
  bool Read(int64_t offset, std::span<uint8_t> out) const {
    if (!Inside(offset, static_cast<int64_t>(out.size()))) return false;
    return out.empty() || read_(start_ + offset, out);  // a table of no entries reads nothing
  }
  // A fixed-size record (a header struct of bytes) at `offset`.
  template <typename T>
  bool ReadRecord(int64_t offset, T* out) const {
    static_assert(std::is_trivially_copyable_v<T> && alignof(T) == 1);
    return Read(offset, std::span<uint8_t>(reinterpret_cast<uint8_t*>(out), sizeof(T)));
  }

 private:
  int64_t start_;
  int64_t available_;
  const ReadAtFn& read_;
};

// Little- and big-endian fields kept as bytes, so a header struct made of
// them has no padding and its size can be checked at compile time.
struct Le16 {
  uint8_t b[2];
  uint32_t get() const { return U16le(b); }
};
struct Le32 {
  uint8_t b[4];
  uint32_t get() const { return U32le(b); }
};
struct Be16 {
  uint8_t b[2];
  uint32_t get() const { return U16be(b); }
};
struct Be32 {
  uint8_t b[4];
  uint32_t get() const { return U32be(b); }
};

// Up to n bytes at `offset` of the module, fewer where the file ends first;
// none when the read fails.
inline std::vector<uint8_t> ReadUpTo(const ModuleView& m, int64_t offset, int64_t n) {
  const int64_t k = offset < 0 || offset > m.available() ? 0 : std::min(n, m.available() - offset);
  std::vector<uint8_t> bytes(static_cast<size_t>(std::max<int64_t>(k, 0)));
  if (!bytes.empty() && !m.Read(offset, bytes)) bytes.clear();
  return bytes;
}

// Reads a module's bytes one after another through a buffer, for the parts
// (packed patterns) that are walked byte by byte.
class ByteStream {
 public:
  ByteStream(const ModuleView& m, int64_t position) : m_(m), position_(position) {}

  int64_t position() const { return position_; }
  // The next byte; false at the end of the file or when the read fails.
  bool Next(uint8_t* out) {
    if (position_ < buffer_start_ ||
        position_ >= buffer_start_ + static_cast<int64_t>(buffer_.size())) {
      buffer_start_ = position_;
      buffer_ = ReadUpTo(m_, position_, kBufferSize);
      if (buffer_.empty()) return false;
    }
    *out = buffer_[static_cast<size_t>(position_ - buffer_start_)];
    ++position_;
    return true;
  }
  void Skip(int64_t n) { position_ += n; }
  // A fixed-size record at `offset`, through the same buffer, for parts that
  // lie one after another; false when it does not lie wholly inside the file
  // or the read fails.
  template <typename T>
  bool Record(int64_t offset, T* out) {
    static_assert(std::is_trivially_copyable_v<T> && alignof(T) == 1);
    const auto n = static_cast<int64_t>(sizeof(T));
    if (!m_.Inside(offset, n)) return false;
    if (offset < buffer_start_ ||
        offset + n > buffer_start_ + static_cast<int64_t>(buffer_.size())) {
      buffer_start_ = offset;
      buffer_ = ReadUpTo(m_, offset, std::max(kBufferSize, n));
      if (static_cast<int64_t>(buffer_.size()) < n) return false;
    }
    std::memcpy(out, &buffer_[static_cast<size_t>(offset - buffer_start_)], sizeof(T));
    return true;
  }

 private:
  static constexpr int64_t kBufferSize = 16384;
  const ModuleView& m_;
  int64_t position_;
  int64_t buffer_start_ = 0;
  std::vector<uint8_t> buffer_;
};

// Every check takes the same steps (docs/adding-a-format.md): the module
// starts in the file (StartsInFile), its header record lies wholly inside it
// (ReadHeader), the header's fields pass the format's field check, which
// reads nothing, and the length walk over the parts the header counts or
// points at sets `out.length` (or `out.reason` for a part that rules the
// module out); Finish then sets what every format shares. CheckInSteps
// below takes them for a format whose header is one record at the module's
// first byte.

// A module may not start before the file. Sets the reason and returns false
// when the check ends here.
inline bool StartsInFile(int64_t start, Check& out) {
  if (start >= 0) return true;
  out.reason = Say(why::kBeforeFile, static_cast<long long>(-start));
  return false;
}

// The header record at `offset` must lie wholly inside the file. Sets the
// reason and returns false when the check ends here.
template <typename T>
bool ReadHeader(const ModuleView& m, int64_t offset, T* record, Check& out) {
  if (m.ReadRecord(offset, record)) return true;
  out.reason = m.Inside(offset, sizeof(T)) ? why::kReadFailed : why::kHeaderCut;
  return false;
}

// The same, and takes the record's title field `title` into `out.title`:
// as much of it as the file holds when the header is cut, so that a find
// cut off by the end of its file still shows its title.
template <typename T, typename Field>
bool ReadHeader(const ModuleView& m, int64_t offset, T* record, Check& out, Field T::*title) {
  static_assert(std::is_array_v<Field> && sizeof(std::remove_extent_t<Field>) == 1);
  static_assert(std::is_trivially_copyable_v<T> && alignof(T) == 1);
  const auto* bytes = reinterpret_cast<const uint8_t*>(record);
  const auto* field = reinterpret_cast<const uint8_t*>(&(record->*title));
  const int64_t title_at = field - bytes;
  int64_t in_file = sizeof(T);
  const bool whole = m.ReadRecord(offset, record);
  if (!whole) {
    if (m.Inside(offset, sizeof(T))) {
      out.reason = why::kReadFailed;
      return false;
    }
    in_file = std::clamp<int64_t>(m.available() - offset, 0, sizeof(T));
    if (in_file > 0 && !m.Read(offset, std::span(reinterpret_cast<uint8_t*>(record),
                                                 static_cast<size_t>(in_file)))) {
      out.reason = why::kReadFailed;
      return false;
    }
    out.reason = why::kHeaderCut;
  }
  const int64_t title_end = std::min<int64_t>(in_file, title_at + int64_t{sizeof(Field)});
  if (title_end > title_at) out.title.assign(field, bytes + title_end);
  return whole;
}

// The reason when `id` is not at its place in the header record, or
// nothing: a check may be called on bytes the finder did not find (the
// fuzzers call it so).
template <typename T>
std::string IdFault(const Id& id, const T& header) {
  static_assert(std::is_trivially_copyable_v<T> && alignof(T) == 1);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&header);
  if (id.offset + id.bytes.size() <= sizeof(T) &&
      std::memcmp(bytes + id.offset, id.bytes.data(), id.bytes.size()) == 0) {
    return {};
  }
  return Say(why::kNoId, id.offset);
}

// The field check of a format whose cheap pre-test shares the check's tests
// of the fixed fields, `fit` (which gives the reason for the first that is
// out of range): the ID in its place, then those fields.
template <typename T>
std::string FixedFieldsFault(const Id& id, const T& header,
                             bool (*fit)(std::span<const uint8_t> fields, std::string* reason)) {
  std::string reason = IdFault(id, header);
  if (reason.empty())
    fit(std::span(reinterpret_cast<const uint8_t*>(&header), sizeof header), &reason);
  return reason;
}

// Fills in the parts of a Check that every format shares, once its check has
// set `length` (or `reason`): the truncation flag against the file's end.
inline void Finish(const ModuleView& m, Check& out) {
  if (!out.reason.empty()) {
    out.valid = false;
    out.length = -1;
    return;
  }
  out.valid = true;
  out.truncated = out.length > m.available();
}

// The check of a format whose header is one record of type Header at the
// module's first byte, in the steps every check takes: `kHeaderFault(id, h)`
// is the format's field check, `kMeasureParts(m, id, h, out)` its length
// walk, and `kTitle` the header's title field (&Header::title), when it has
// one.
template <typename Header, auto kHeaderFault, auto kMeasureParts, auto kTitle = nullptr>
Check CheckInSteps(const Id& id, int64_t start, int64_t file_size, const ReadAtFn& read) {
  Check out;
  if (!StartsInFile(start, out)) return out;
  const ModuleView m(start, file_size, read);
  Header h;
  bool whole = false;
  if constexpr (std::is_same_v<decltype(kTitle), std::nullptr_t>) {
    whole = ReadHeader(m, 0, &h, out);
  } else {
    whole = ReadHeader(m, 0, &h, out, kTitle);
  }
  if (!whole) return out;
  out.reason = kHeaderFault(id, h);
  if (out.reason.empty()) kMeasureParts(m, id, h, out);
  Finish(m, out);
  return out;
}

// Walks the parts of a module that lie one after another or where pointers
// say. `end` is the furthest byte any part reaches so far; `cut` tells that a
// part runs past the end of the file, so that the walk stops there and `end`
// is as far as it is known to reach; `failed` tells that a read failed.
struct PartWalk {
  const ModuleView& m;
  int64_t end = 0;
  bool cut = false;
  bool failed = false;

  // Reads the record at `at` as a part of the module.
  template <typename T>
  bool Record(int64_t at, T* out) {
    end = std::max(end, at + static_cast<int64_t>(sizeof(T)));
    if (!m.Inside(at, sizeof(T))) {
      cut = true;
      return false;
    }
    if (!m.ReadRecord(at, out)) {
      failed = true;
      return false;
    }
    return true;
  }
  // A part that reaches up to `at`.
  void Extent(int64_t at) {
    end = std::max(end, at);
    if (at > m.available()) cut = true;
  }
  bool stopped() const { return cut || failed; }
};

// Walks the parts of a module that lie one after another with no table of
// their places (names of a length byte, blocks of a size field), through a
// buffer: each read says whether its bytes are there. A part cut off by the
// end of the file stops the walk, and End() is then past the file's end, as
// far as the parts read say the module reaches.
class StreamWalk {
 public:
  StreamWalk(const ModuleView& m, int64_t at) : m_(m), stream_(m, at) {}

  int64_t position() const { return stream_.position(); }
  bool stopped() const { return cut_ || failed_; }
  bool failed() const { return failed_; }

  bool Byte(uint32_t* out) {
    uint8_t b;
    if (stopped()) return false;
    if (!stream_.Next(&b)) {
      Stop(stream_.position() + 1);
      return false;
    }
    *out = b;
    return true;
  }
  bool Word(uint32_t* out) {  // 16-bit little-endian
    uint32_t lo, hi;
    if (!Byte(&lo) || !Byte(&hi)) return false;
    *out = lo | hi << 8;
    return true;
  }
  bool Word24(uint32_t* out) {  // 24-bit little-endian
    uint32_t lo, hi;
    if (!Word(&lo) || !Byte(&hi)) return false;
    *out = lo | hi << 16;
    return true;
  }
  bool Long(uint32_t* out) {  // 32-bit little-endian
    uint32_t lo, hi;
    if (!Word(&lo) || !Word(&hi)) return false;
    *out = lo | hi << 16;
    return true;
  }
  template <typename T>
  bool Record(T* out) {
    if (stopped()) return false;
    if (!stream_.Record(stream_.position(), out)) {
      Stop(stream_.position() + static_cast<int64_t>(sizeof(T)));
      return false;
    }
    stream_.Skip(sizeof(T));
    return true;
  }
  void Skip(int64_t n) { stream_.Skip(n); }
  // A name of a length byte, into `text` when given. False, with the
  // reason set, for one longer than `longest`.
  bool Name(const char* what, int longest, std::string* reason, std::string* text = nullptr) {
    uint32_t n;
    if (!Byte(&n)) return true;
    if (static_cast<int>(n) > longest) {
      *reason = Say("%s of %u bytes (0-%d)", what, n, longest);
      return false;
    }
    for (uint32_t i = 0; text != nullptr && i < n; ++i) {
      uint32_t c;
      if (!Byte(&c)) return true;
      text->push_back(static_cast<char>(c));
    }
    if (text == nullptr) Skip(n);
    return true;
  }
  // Where the walk ends: its place, or past the file's end when a part was
  // cut off there.
  int64_t End() const { return cut_ ? std::max(cut_at_, m_.available() + 1) : position(); }

 private:
  // The bytes up to `needed` could not be read: cut off, or the read failed.
  void Stop(int64_t needed) {
    if (m_.Inside(stream_.position(), needed - stream_.position())) {
      failed_ = true;
    } else {
      cut_ = true;
      cut_at_ = needed;
    }
  }

  const ModuleView& m_;
  ByteStream stream_;
  bool cut_ = false;
  bool failed_ = false;
  int64_t cut_at_ = 0;
};

// The extension blocks that one tracker family appends after the sample data
// of an XM or IT module: "XTPM" (instrument properties: a 4-byte code, a
// 16-bit size, then that many bytes for each of the module's `instruments`)
// and then "STPM" (song properties: a 4-byte code, a 16-bit size and the
// bytes). Either may be missing. Returns the offset just past the last well
// formed field: a field counts only when its code is printable ASCII and all
// its bytes lie inside the file.
inline int64_t ExtensionBlocksEnd(const ModuleView& m, int64_t at, unsigned instruments) {
  auto code_at = [&m](int64_t offset, uint8_t(&code)[4]) {
    return m.Read(offset, std::span<uint8_t>(code, 4));
  };
  auto printable = [](const uint8_t(&code)[4]) {
    return std::all_of(code, code + 4, [](uint8_t c) { return c >= 0x20 && c < 0x7F; });
  };
  auto is = [](const uint8_t(&code)[4], const char* magic) {
    return std::equal(code, code + 4, magic);
  };
  // Fields of a block that starts with `magic` at `at`; `copies` sizes each.
  auto block = [&](const char* magic, int64_t copies) {
    uint8_t code[4];
    if (!code_at(at, code) || !is(code, magic)) return;
    at += 4;
    uint8_t size[2];
    while (code_at(at, code) && printable(code) && !is(code, "STPM") &&
           m.Read(at + 4, std::span<uint8_t>(size, 2))) {
      const int64_t n = U16le(size) * copies;
      if (!m.Inside(at + 6, n)) break;
      at += 6 + n;
    }
  };
  block("XTPM", instruments);
  block("STPM", 1);
  return at;
}

}  // namespace sonarex::formats
