#include <algorithm>
#include <cstring>

#include "formats/module_view.h"
#include "formats/registry.h"

namespace sonarex::formats {

namespace {

// A zlib-compressed RIFF AM or AMFF module behind this header; the header
// gives the length of the whole file.
struct J2bHeader {
  uint8_t magic[4];  // "MUSE"
  Le32 kind;         // 0xDEADBEAF: RIFF AM inside, 0xDEADBABE: RIFF AMFF
  Le32 file_length;  // this header and the compressed data
  Le32 crc32;        // of the compressed data
  Le32 packed_length;
  Le32 unpacked_length;
};
static_assert(sizeof(J2bHeader) == 24);

constexpr uint32_t kAm = 0xAFBEADDE;    // the bytes DE AD BE AF
constexpr uint32_t kAmff = 0xBEBAADDE;  // the bytes DE AD BA BE

constexpr Id kIds[] = {{"MUSE", 0, "j2b"}};

bool KnownKind(uint32_t kind) { return kind == kAm || kind == kAmff; }

// The first two bytes of a zlib stream: deflate, and a check value that
// makes them a multiple of 31.
bool ZlibHeader(uint8_t cmf, uint8_t flg) {
  return (cmf & 0x0F) == 8 && (cmf << 8 | flg) % 31 == 0;
}

bool Plausible(const Id&, std::span<const uint8_t> head) {
  if (head.size() >= 8 && !KnownKind(U32le(head.data() + 4))) return false;
  if (head.size() >= 26 && !ZlibHeader(head[24], head[25])) return false;
  return true;
}

Check CheckJ2b(const Id& id, int64_t start, int64_t file_size, const ReadAtFn& read) {
  Check out;
  if (start < 0) {
    out.reason = Say(why::kBeforeFile, static_cast<long long>(-start));
    return out;
  }
  const ModuleView m(start, file_size, read);
  J2bHeader h;
  uint8_t zlib[2];
  if (!m.Inside(0, sizeof h + sizeof zlib)) {
    out.reason = why::kHeaderCut;
    return out;
  }
  if (!m.ReadRecord(0, &h) || !m.Read(sizeof h, zlib)) {
    out.reason = why::kReadFailed;
    return out;
  }
  if (std::memcmp(h.magic, id.bytes.data(), 4) != 0) {
    out.reason = "no MUSE ID at 0";
  } else if (!KnownKind(h.kind.get())) {
    out.reason = Say("kind 0x%08X (0xAFBEADDE, 0xBEBAADDE)", h.kind.get());
  } else if (h.packed_length.get() == 0) {
    out.reason = "compressed length 0";
  } else if (int64_t{h.file_length.get()} != int64_t{h.packed_length.get()} + int64_t{sizeof h}) {
    out.reason = Say("file length %u (compressed length %u + 24)", h.file_length.get(),
                     h.packed_length.get());
  } else if (h.unpacked_length.get() == 0) {
    out.reason = "unpacked length 0";
  } else if (!ZlibHeader(zlib[0], zlib[1])) {
    out.reason = Say("compressed data starts %02X %02X (a zlib header)", zlib[0], zlib[1]);
  }
  if (!out.reason.empty()) return out;
  // The title lies in the compressed module: none is given.
  out.length = h.file_length.get();
  Finish(m, out);
  return out;
}

constexpr Format kJ2b = {"J2B", ".j2b",   "compressed RIFF AM or AMFF module (Galaxy Sound System)",
                         kIds,  CheckJ2b, Plausible};

}  // namespace

const Format& J2b() { return kJ2b; }

}  // namespace sonarex::formats
