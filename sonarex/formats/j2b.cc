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

// The header and the two bytes that begin the compressed data.
struct J2bStart {
  J2bHeader header;
  uint8_t zlib[2];
};
static_assert(sizeof(J2bStart) == 26);

std::string HeaderFault(const Id& id, const J2bStart& s) {
  const J2bHeader& h = s.header;
  if (std::memcmp(h.magic, id.bytes.data(), 4) != 0) return "no MUSE ID at 0";
  if (!KnownKind(h.kind.get())) {
    return Say("kind 0x%08X (0xAFBEADDE, 0xBEBAADDE)", h.kind.get());
  }
  if (h.packed_length.get() == 0) return "compressed length 0";
  if (int64_t{h.file_length.get()} != int64_t{h.packed_length.get()} + int64_t{sizeof h}) {
    return Say("file length %u (compressed length %u + 24)", h.file_length.get(),
               h.packed_length.get());
  }
  if (h.unpacked_length.get() == 0) return "unpacked length 0";
  if (!ZlibHeader(s.zlib[0], s.zlib[1])) {
    return Say("compressed data starts %02X %02X (a zlib header)", s.zlib[0], s.zlib[1]);
  }
  return {};
}

// The header gives the length; the title lies in the compressed module:
// none is given.
void MeasureParts(const ModuleView&, const Id&, const J2bStart& h, Check& out) {
  out.length = h.header.file_length.get();
}

constexpr Id kIds[] = {{"MUSE", 0, "j2b"}};

constexpr Format kFormat = {
    .type = "J2B",
    .extension = ".j2b",
    .description = "compressed RIFF AM or AMFF module (Galaxy Sound System)",
    .ids = kIds,
    .check = CheckInSteps<J2bStart, HeaderFault, MeasureParts>,
    .plausible = Plausible};

}  // namespace

const Format& J2b() { return kFormat; }

}  // namespace sonarex::formats
