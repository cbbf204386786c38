#include "archives/kinds.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <initializer_list>

#include "archives/library.h"
#include "util/crc32.h"

namespace sonarex::archives {

bool Marks::At(size_t offset, std::string_view marker) const {
  return head.size() >= offset + marker.size() &&
         std::memcmp(head.data() + offset, marker.data(), marker.size()) == 0;
}

namespace {

using namespace std::string_view_literals;

// Whether the head of a file that starts with binary cpio's two-byte magic
// holds a first header that fits it: a file type, and a name that ends with
// its zero byte where its length says. The magic alone turns up at the start
// of one file of random bytes in 32768, and libarchive, which checks no more,
// then reports the file as a damaged archive.
bool BinaryCpioHeaderFits(std::span<const uint8_t> head, bool little_endian) {
  constexpr size_t kHeader = 26;
  if (head.size() < kHeader) return false;
  const auto word = [&](size_t at) {
    return static_cast<unsigned>(little_endian ? head[at] | head[at + 1] << 8
                                               : head[at] << 8 | head[at + 1]);
  };
  switch (word(6) & 0170000) {  // the mode's file type
    case 0010000:
    case 0020000:
    case 0040000:
    case 0060000:
    case 0100000:
    case 0120000:
    case 0140000:
      break;
    default:
      return false;
  }
  const size_t name = word(20);  // with its zero byte
  if (name < 2 || kHeader + name > head.size()) return false;
  const auto first = head.begin() + kHeader;
  return first[static_cast<std::ptrdiff_t>(name - 1)] == 0 &&
         std::find(first, first + static_cast<std::ptrdiff_t>(name - 1), 0) ==
             first + static_cast<std::ptrdiff_t>(name - 1);
}

// The zip reader from a file's start takes its local header (or that of an
// empty or spanned archive); the one from its end, the end record.
bool Zip(const Marks& m) {
  return m.zip_end || m.At(0, "PK\3\4") || m.At(0, "PK\5\6") || m.At(0, "PK\7\x08") ||
         m.At(0, "PK00");
}
bool SevenZip(const Marks& m) { return m.At(0, "7z\xBC\xAF\x27\x1C"); }
bool Rar(const Marks& m) { return m.At(0, "Rar!\x1A\x07"); }  // RAR and RAR5
// "-lh?-" or "-lz?-" after the header's size and checksum.
bool Lha(const Marks& m) { return m.At(2, "-lh") || m.At(2, "-lz"); }
bool Cab(const Marks& m) { return m.At(0, "MSCF"); }
// A volume descriptor at the 17th sector.
bool Iso9660(const Marks& m) {
  return m.iso.size() >= 5 && std::memcmp(m.iso.data(), "CD001", 5) == 0;
}

// Every form of tar has a header checksum (the sum of the header's bytes
// with the checksum field counted as blanks), which old ones carry without
// the "ustar" mark; an end block of zero bytes alone is an empty archive.
bool TarChecksumFits(std::span<const uint8_t> head) {
  // The checksum field counts as eight blanks.
  unsigned sum = 8 * ' ';
  for (size_t i = 0; i < 148; ++i) sum += head[i];
  for (size_t i = 156; i < 512; ++i) sum += head[i];
  unsigned stored = 0;
  size_t i = 148;
  while (i < 156 && head[i] == ' ') ++i;
  bool digits = false;
  for (; i < 156 && head[i] >= '0' && head[i] <= '7'; ++i) {
    stored = stored * 8 + (head[i] - '0');
    digits = true;
  }
  return digits && stored == sum;
}
bool Tar(const Marks& m) {
  const auto head = m.head;
  if (head.size() < 512) return false;
  if (TarChecksumFits(head)) return true;
  return std::all_of(head.begin(), head.begin() + 512, [](uint8_t b) { return b == 0; });
}

// Debian packages and static libraries are ar archives.
bool Ar(const Marks& m) { return m.At(0, "!<arch>\n") || m.At(0, "!<thin>\n"); }

// RPM packages are a cpio archive behind their lead; cpio itself comes in
// portable and new ASCII forms, and in binary in either byte order.
bool Cpio(const Marks& m) {
  if (m.At(0, "\xED\xAB\xEE\xDB") || m.At(0, "0707")) return true;
  if (m.head.size() < 4) return false;
  const uint16_t magic = static_cast<uint16_t>(m.head[0] | m.head[1] << 8);
  return (magic == 070707 || magic == 0xC771) && BinaryCpioHeaderFits(m.head, magic == 070707);
}

bool Gzip(const Marks& m) { return m.At(0, "\x1F\x8B"); }
bool Bzip2(const Marks& m) { return m.At(0, "BZh"); }
bool Xz(const Marks& m) { return m.At(0, "\xFD\x37zXZ\0"sv); }  // 0xFD "7zXZ" 0
// An lzma stream: its properties byte and a dictionary size the coder
// allows (2^n or 2^n + 2^(n-1)); the reader checks the rest.
bool Lzma(const Marks& m) {
  const auto head = m.head;
  if (head.size() < 13 || head[0] >= 225) return false;
  const uint32_t dict = static_cast<uint32_t>(head[1] | head[2] << 8 | head[3] << 16) |
                        static_cast<uint32_t>(head[4]) << 24;
  const uint32_t low = dict & (~dict + 1);  // its lowest bit
  return dict != 0 && (dict == low || dict == low * 3);
}
// A zstd frame, or a skippable frame before one.
bool Zstd(const Marks& m) {
  if (m.At(0, "\x28\xB5\x2F\xFD")) return true;
  return m.head.size() >= 4 && (m.head[0] & 0xF0) == 0x50 && m.head[1] == 0x2A &&
         m.head[2] == 0x4D && m.head[3] == 0x18;
}
bool Compress(const Marks& m) { return m.At(0, "\x1F\x9D"); }

uint32_t Le16(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint32_t>(b[at] | b[at + 1] << 8);
}
uint32_t Le32(std::span<const uint8_t> b, size_t at) {
  return Le16(b, at) | Le16(b, at + 2) << 16;
}

// The whole headers (see ArchiveKind::whole).

// A local file header at the start, or an end record that ends the file.
bool ZipWhole(const Marks& m) {
  return m.zip_end_whole || (m.At(0, "PK\3\4") && m.head.size() >= 30);
}
// The signature, major version 0 and the start header's CRC-32.
bool SevenZipWhole(const Marks& m) {
  return m.head.size() >= 32 && SevenZip(m) && m.head[6] == 0 &&
         util::Crc32(0, m.head.subspan(12, 20)) == Le32(m.head, 8);
}
bool RarWhole(const Marks& m) {
  return m.At(0, "Rar!\x1A\x07\0"sv) || m.At(0, "Rar!\x1A\x07\x01\0"sv);
}
// The magic, a reserved zero and the cabinet's size that of the file.
bool CabWhole(const Marks& m) {
  return m.head.size() >= 12 && Cab(m) && Le32(m.head, 4) == 0 && m.size >= 0 &&
         Le32(m.head, 8) == static_cast<uint64_t>(m.size);
}
// The header checksum, and the "ustar" magic, which the oldest tar files
// lack (theirs are archives when libarchive reads them, plain files when not).
bool TarWhole(const Marks& m) {
  return m.head.size() >= 512 && (m.At(257, "ustar\0"sv) || m.At(257, "ustar  \0"sv)) &&
         TarChecksumFits(m.head);
}
// The magic and a first member header that ends as they all do.
bool ArWhole(const Marks& m) { return Ar(m) && m.head.size() >= 68 && m.At(66, "`\n"); }
// The ASCII forms' magic with the digits of a first header field, binary
// cpio's whole first header, or an RPM lead of version 3 or 4.
bool CpioWhole(const Marks& m) {
  if (m.At(0, "\xED\xAB\xEE\xDB")) {
    return m.head.size() >= 96 && (m.head[4] == 3 || m.head[4] == 4);
  }
  if (m.At(0, "070701") || m.At(0, "070702")) {
    return m.head.size() >= 14 &&
           std::all_of(m.head.begin() + 6, m.head.begin() + 14, [](uint8_t b) {
             return std::isxdigit(b) != 0;
           });
  }
  if (m.At(0, "070707")) {
    return m.head.size() >= 12 && std::all_of(m.head.begin() + 6, m.head.begin() + 12,
                                              [](uint8_t b) { return b >= '0' && b <= '7'; });
  }
  return Cpio(m) && !m.At(0, "0707");  // binary: its marker is its whole first header
}
// The magic, the deflate method and no reserved flag.
bool GzipWhole(const Marks& m) {
  return m.head.size() >= 10 && m.At(0, "\x1F\x8B\x08") && (m.head[3] & 0xE0) == 0;
}
// The magic, a block size, and the first block's magic (or the end of an
// empty stream).
bool Bzip2Whole(const Marks& m) {
  return m.head.size() >= 10 && Bzip2(m) && m.head[3] >= '1' && m.head[3] <= '9' &&
         (m.At(4, "\x31\x41\x59\x26\x53\x59") || m.At(4, "\x17\x72\x45\x38\x50\x90"));
}
// The magic, the stream flags and their CRC-32.
bool XzWhole(const Marks& m) {
  return m.head.size() >= 12 && Xz(m) && m.head[6] == 0 && (m.head[7] & 0xF0) == 0 &&
         util::Crc32(0, m.head.subspan(6, 2)) == Le32(m.head, 8);
}
// Properties the coder allows, a dictionary of 2^12 to 2^27 bytes, an
// uncompressed size that is unknown (all ones) or below 2^48, and the
// range coder's first byte, always 0.
bool LzmaWhole(const Marks& m) {
  if (m.head.size() < 14 || m.head[0] >= 225 || m.head[13] != 0) return false;
  const uint32_t dict = Le32(m.head, 1);
  if (dict < (1u << 12) || dict > (1u << 27) || (dict & (dict - 1)) != 0) return false;
  const bool unknown =
      std::all_of(m.head.begin() + 5, m.head.begin() + 13, [](uint8_t b) { return b == 0xFF; });
  return unknown || (m.head[11] == 0 && m.head[12] == 0);
}
// A frame's magic and a frame header without its reserved bit.
bool ZstdWhole(const Marks& m) {
  return m.head.size() >= 5 && m.At(0, "\x28\xB5\x2F\xFD") && (m.head[4] & 0x08) == 0;
}
// The magic, 9 to 16 bits a code, no reserved bit.
bool CompressWhole(const Marks& m) {
  if (m.head.size() < 3 || !Compress(m)) return false;
  const int bits = m.head[2] & 0x1F;
  return bits >= 9 && bits <= 16 && (m.head[2] & 0x60) == 0;
}

// Crunched files: the IDs libancient takes at a file's start, each of a
// cruncher and the clones that wrote its format under an ID of their own.
// Only the start: a crunched file inside other data is not searched for
// (see docs/archives.md).
bool AnyAt0(const Marks& m, std::initializer_list<std::string_view> ids) {
  return std::any_of(ids.begin(), ids.end(), [&m](std::string_view id) { return m.At(0, id); });
}
bool PowerPacker(const Marks& m) { return AnyAt0(m, {"PP20", "PP11"}); }
bool Xpk(const Marks& m) { return m.At(0, "XPKF"); }
bool Imploder(const Marks& m) {
  return AnyAt0(m,
                {"IMP!", "ATN!", "BDPI", "CHFI", "EDAM", "M.H.", "RDC9", "FLT!", "Dupa", "PARA"});
}
bool CrunchMania(const Marks& m) { return AnyAt0(m, {"CrM!", "Crm!", "CrM2", "Crm2"}); }
bool Mmcmp(const Marks& m) { return m.At(0, "ziRCONia"); }
bool Rnc(const Marks& m) { return AnyAt0(m, {"RNC\1", "RNC\2"}); }
bool StoneCracker(const Marks& m) {
  return AnyAt0(m, {"S300", "S310", "S400", "S401", "S403", "S404"});
}
bool TurboPacker(const Marks& m) { return m.At(0, "TPWM"); }
bool Dms(const Marks& m) { return m.At(0, "DMS!"); }

// Self-extracting programs (DOS/Windows and ELF) hold their archive behind
// the program.
bool Program(const Marks& m) { return m.At(0, "MZ") || m.At(0, "\x7F\x45LF"); }  // 0x7F "ELF"

using A = ArchiveLibrary;

// The formats by name: archive_read_support_format_all would also take
// mtree, whose entries name files on this machine. The filters are those
// built in; no external programs.
const std::vector<ArchiveKind>& Table() {
  static const std::vector<ArchiveKind> kinds = {
      // The streaming zip reader takes a zip file from its start; the
      // seekable one from its end (also behind other data, as in a
      // self-extracting file).
      {.name = "zip",
       .marked = Zip,
       .formats = {&A::archive_read_support_format_zip_streamable},
       .at_zip_end = &A::archive_read_support_format_zip_seekable,
       .whole = ZipWhole},
      {.name = "7z",
       .marked = SevenZip,
       .formats = {&A::archive_read_support_format_7zip},
       .whole = SevenZipWhole},
      {.name = "rar",
       .marked = Rar,
       .formats = {&A::archive_read_support_format_rar, &A::archive_read_support_format_rar5},
       .whole = RarWhole},
      {.name = "lha", .marked = Lha, .formats = {&A::archive_read_support_format_lha}},
      {.name = "cab",
       .marked = Cab,
       .formats = {&A::archive_read_support_format_cab},
       .whole = CabWhole},
      {.name = "iso9660",
       .marked = Iso9660,
       .formats = {&A::archive_read_support_format_iso9660},
       .whole = Iso9660},
      {.name = "tar",
       .marked = Tar,
       .formats = {&A::archive_read_support_format_tar},
       .whole = TarWhole,
       .inside = true},
      {.name = "ar and .deb",
       .marked = Ar,
       .formats = {&A::archive_read_support_format_ar},
       .whole = ArWhole,
       .inside = true},
      {.name = "cpio and .rpm",
       .marked = Cpio,
       .formats = {&A::archive_read_support_format_cpio},
       .filters = {&A::archive_read_support_filter_rpm},
       .whole = CpioWhole,
       .inside = true},
      // A lone compressed file: the bytes under one of the filters below.
      {.name = "", .marked = nullptr, .formats = {&A::archive_read_support_format_raw}},
      {.name = "gzip",
       .marked = Gzip,
       .filters = {&A::archive_read_support_filter_gzip},
       .suffixes = {"gz", "tgz"},
       .whole = GzipWhole,
       .compression = true},
      {.name = "bzip2",
       .marked = Bzip2,
       .filters = {&A::archive_read_support_filter_bzip2},
       .suffixes = {"bz2"},
       .whole = Bzip2Whole,
       .compression = true},
      {.name = "xz",
       .marked = Xz,
       .filters = {&A::archive_read_support_filter_xz},
       .suffixes = {"xz"},
       .whole = XzWhole,
       .compression = true},
      {.name = "lzma",
       .marked = Lzma,
       .filters = {&A::archive_read_support_filter_lzma},
       .suffixes = {"lzma"},
       .whole = LzmaWhole,
       .compression = true},
      {.name = "zstd",
       .marked = Zstd,
       .filters = {&A::archive_read_support_filter_zstd},
       .suffixes = {"zst"},
       .whole = ZstdWhole,
       .compression = true},
      {.name = "compress",
       .marked = Compress,
       .filters = {&A::archive_read_support_filter_compress},
       .suffixes = {"z"},
       .whole = CompressWhole,
       .compression = true},
      {.name = "", .marked = Program},
      {.name = "PowerPacker", .marked = PowerPacker, .suffixes = {"pp"}, .crunched = true},
      {.name = "XPK", .marked = Xpk, .suffixes = {"xpk"}, .crunched = true},
      {.name = "Imploder", .marked = Imploder, .suffixes = {"imp"}, .crunched = true},
      {.name = "CrunchMania", .marked = CrunchMania, .suffixes = {"crm"}, .crunched = true},
      {.name = "MMCMP", .marked = Mmcmp, .suffixes = {"mmcmp"}, .crunched = true},
      {.name = "RNC", .marked = Rnc, .suffixes = {"rnc"}, .crunched = true},
      {.name = "StoneCracker", .marked = StoneCracker, .crunched = true},
      {.name = "Turbo Packer", .marked = TurboPacker, .crunched = true},
      // A disk image: its tracks, decrunched, are the member.
      {.name = "DMS", .marked = Dms, .suffixes = {"dms"}, .crunched = true},
  };
  return kinds;
}

}  // namespace

std::span<const ArchiveKind> ArchiveKinds() { return Table(); }

bool MayBeArchive(const Marks& marks) {
  for (const ArchiveKind& kind : Table()) {
    if (!kind.crunched && kind.marked != nullptr && kind.marked(marks)) return true;
  }
  return false;
}

const ArchiveKind* WholeKind(const Marks& marks) {
  for (const ArchiveKind& kind : Table()) {
    if (kind.whole != nullptr && kind.whole(marks)) return &kind;
  }
  return nullptr;
}

const ArchiveKind* KindInside(std::span<const uint8_t> head) {
  const Marks marks{.head = head.first(std::min<size_t>(head.size(), 512)), .iso = {}};
  for (const ArchiveKind& kind : Table()) {
    if (kind.inside && kind.whole(marks)) return &kind;
  }
  return nullptr;
}

const ArchiveKind* CrunchedKind(const Marks& marks) {
  // Every ID is 4 bytes or more.
  if (marks.head.size() < 4) return nullptr;
  for (const ArchiveKind& kind : Table()) {
    if (kind.crunched && kind.marked(marks)) return &kind;
  }
  return nullptr;
}

void SupportEveryKind(const ArchiveLibrary& la, archive* a, bool zip_end) {
  for (const ArchiveKind& kind : Table()) {
    for (const Support support : kind.formats) (la.*support)(a);
    if (kind.at_zip_end != nullptr && zip_end) (la.*kind.at_zip_end)(a);
  }
  for (const ArchiveKind& kind : Table()) {
    for (const Support support : kind.filters) (la.*support)(a);
  }
}

std::string KindList() {
  std::string list;
  for (const ArchiveKind& kind : Table()) {
    if (kind.name.empty()) continue;
    list += (list.empty() ? "" : ", ") + std::string(kind.name);
  }
  return list;
}

std::string RawMemberName(const std::string& archive_name) {
  const size_t slash = archive_name.rfind('/');
  std::string base = slash == std::string::npos ? archive_name : archive_name.substr(slash + 1);
  const size_t dot = base.rfind('.');
  if (dot != std::string::npos && dot > 0) {
    std::string ext = base.substr(dot + 1);
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const ArchiveKind& kind : Table()) {
      for (const std::string_view known : kind.suffixes) {
        if (ext == known) return base.substr(0, dot);
      }
    }
  }
  return base.empty() ? "data" : base + ".data";
}

}  // namespace sonarex::archives
