#include "cli/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define SONAREX_X86 1
#endif

#include <algorithm>
#include <atomic>
#include <bit>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

#include "cli/shared_library.h"
#include "files/cores.h"
#include "files/file_error.h"
#include "files/signals.h"

namespace sonarex::cli {

namespace {

// libarchive, opened when a file first carries an archive's marker: most
// runs read none, and the library with its own (XML, ICU, crypto,
// compressors) takes milliseconds to load. Its headers give each function's
// type.
#define SONAREX_LIBARCHIVE_FUNCTIONS(X)         \
  X(archive_entry_filetype)                     \
  X(archive_entry_pathname)                     \
  X(archive_entry_size)                         \
  X(archive_entry_size_is_set)                  \
  X(archive_errno)                              \
  X(archive_error_string)                       \
  X(archive_filter_bytes)                       \
  X(archive_filter_code)                        \
  X(archive_format)                             \
  X(archive_read_data_block)                    \
  X(archive_read_free)                          \
  X(archive_read_new)                           \
  X(archive_read_next_header)                   \
  X(archive_read_open1)                         \
  X(archive_read_set_callback_data)             \
  X(archive_read_set_read_callback)             \
  X(archive_read_set_seek_callback)             \
  X(archive_read_set_skip_callback)             \
  X(archive_read_support_filter_bzip2)          \
  X(archive_read_support_filter_compress)       \
  X(archive_read_support_filter_gzip)           \
  X(archive_read_support_filter_lzma)           \
  X(archive_read_support_filter_rpm)            \
  X(archive_read_support_filter_xz)             \
  X(archive_read_support_filter_zstd)           \
  X(archive_read_support_format_7zip)           \
  X(archive_read_support_format_ar)             \
  X(archive_read_support_format_cab)            \
  X(archive_read_support_format_cpio)           \
  X(archive_read_support_format_iso9660)        \
  X(archive_read_support_format_lha)            \
  X(archive_read_support_format_rar)            \
  X(archive_read_support_format_rar5)           \
  X(archive_read_support_format_raw)            \
  X(archive_read_support_format_tar)            \
  X(archive_read_support_format_zip_seekable)   \
  X(archive_read_support_format_zip_streamable) \
  X(archive_set_error)

static_assert(ARCHIVE_VERSION_NUMBER / 1000000 == 3, "libarchive 3 is libarchive.so.13");

struct ArchiveLibrary {
#define SONAREX_POINTER(name) decltype(&::name) name = nullptr;
  SONAREX_LIBARCHIVE_FUNCTIONS(SONAREX_POINTER)
#undef SONAREX_POINTER

  template <typename Resolve>
  void ForEach(Resolve resolve) {
#define SONAREX_RESOLVE(name) name = reinterpret_cast<decltype(name)>(resolve(#name));
    SONAREX_LIBARCHIVE_FUNCTIONS(SONAREX_RESOLVE)
#undef SONAREX_RESOLVE
  }
};

// The library's functions, or null when it cannot be loaded (`*error` then
// says why).
const ArchiveLibrary* Library(std::string* error) {
  return LoadedTable<ArchiveLibrary>("libarchive.so.13", "SONAREX_LIBARCHIVE", error);
}

// The archive's bytes, in memory or read with pread so that the caller's
// file position does not matter. The first read is smaller: most files are
// no archive, and the format bidders look at their first 48 KiB only.
struct Source {
  static constexpr size_t kFirstRead = size_t{64} << 10;
  // The reads after the first are of 32 KiB, zlib's window: fed reads of
  // 64 KiB or more (or of 16 KiB), its inflate spends two to three times as
  // long in its copies (a tar.gz of 5000 files: 5-10 % of the run more).
  static constexpr size_t kBuffer = size_t{32} << 10;
  int fd;
  int64_t size;
  const uint8_t* memory = nullptr;  // all `size` bytes, instead of fd
  int64_t preloaded = 0;            // the whole file is in `buffer` already (a small one)
  int64_t position = 0;
  size_t next_read = kFirstRead;
  std::unique_ptr<uint8_t[]> buffer = nullptr;
  size_t capacity = 0;
  // While set, gets the file's bytes as they are read from the first one
  // on, in order and without gaps: [0, seen_to) so far. Reads elsewhere
  // (before it, or past it after a seek) are not shown.
  const ArchiveReader::SeenBytes* seen = nullptr;
  int64_t seen_to = 0;

  // Shows what the bytes read at `at` hold past seen_to, when they reach it.
  void Show(int64_t at, const uint8_t* bytes, int64_t n) {
    if (seen == nullptr || at > seen_to || at + n <= seen_to) return;
    const int64_t skip = seen_to - at;
    (*seen)(seen_to, {bytes + skip, static_cast<size_t>(n - skip)});
    seen_to = at + n;
  }

  // A buffer of at least `bytes`, no larger than the file needs: a small
  // file costs no large allocation.
  uint8_t* Buffer(size_t bytes) {
    if (capacity < bytes) {
      capacity = static_cast<size_t>(std::min<int64_t>(kBuffer, std::max<int64_t>(size, 1)));
      capacity = std::max(capacity, bytes);
      buffer.reset(new uint8_t[capacity]);
    }
    return buffer.get();
  }
};

la_ssize_t ReadSource(archive* a, void* data, const void** out) {
  auto* s = static_cast<Source*>(data);
  if (s->position >= s->size) return 0;
  if (s->memory != nullptr) {
    *out = s->memory + s->position;
    const int64_t n = s->size - s->position;
    s->position = s->size;
    return static_cast<la_ssize_t>(n);
  }
  const size_t want = s->next_read;
  s->next_read = std::min(s->next_read * 4, Source::kBuffer);
  if (s->position == 0 && s->preloaded > 0) {
    *out = s->buffer.get();
    s->position = s->preloaded;
    s->Show(0, s->buffer.get(), s->preloaded);
    return static_cast<la_ssize_t>(s->preloaded);
  }
  const size_t length =
      static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(want), s->size - s->position));
  uint8_t* buffer = s->Buffer(length);
  s->preloaded = 0;  // the buffer takes other bytes now
  for (;;) {
    const ssize_t n = ::pread(s->fd, buffer, length, s->position);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Library(nullptr)->archive_set_error(a, errno, "%s", std::strerror(errno));
      return -1;
    }
    s->Show(s->position, buffer, n);
    s->position += n;
    *out = buffer;
    return n;
  }
}

la_int64_t SkipSource(archive*, void* data, la_int64_t request) {
  auto* s = static_cast<Source*>(data);
  // While the bytes are shown, libarchive reads what it would skip.
  if (s->seen != nullptr) return 0;
  const int64_t skipped = std::max<int64_t>(0, std::min(request, s->size - s->position));
  s->position += skipped;
  return skipped;
}

la_int64_t SeekSource(archive*, void* data, la_int64_t offset, int whence) {
  auto* s = static_cast<Source*>(data);
  int64_t to = offset;
  if (whence == SEEK_CUR) to += s->position;
  if (whence == SEEK_END) to += s->size;
  if (to < 0) return ARCHIVE_FATAL;
  s->position = to;
  return to;
}

struct ArchiveFree {
  void operator()(archive* a) const { Library(nullptr)->archive_read_free(a); }
};

// 0 or an errno. A MiB at a time: one write of tens of MiB took the file
// system several times as long (82 ms for 32 MiB, against 8-10 ms).
int WriteAll(int fd, const uint8_t* p, size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(fd, p, std::min(length, size_t{1} << 20));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    p += n;
    length -= static_cast<size_t>(n);
  }
  return 0;
}

// Where a member is unpacked: in memory first, then in an unlinked
// temporary file once it outgrows `memory`.
class MemberFile {
 public:
  explicit MemberFile(const ArchiveLimits& limits) : limits_(limits) {}
  ~MemberFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  MemberFile(const MemberFile&) = delete;
  MemberFile& operator=(const MemberFile&) = delete;

  int64_t size() const { return size_; }
  bool in_memory() const { return !on_disk_; }
  // The memory its bytes take while they wait to be scanned, and the bytes
  // it has in its temporary file.
  int64_t held() const {
    if (on_disk_) return stage_ != nullptr ? int64_t{kStage} : 0;
    return dropped_ ? 0 : size_;
  }
  int64_t on_disk() const { return on_disk_ ? size_ : 0; }
  // Frees the bytes in memory; size() stays.
  void Drop() {
    bytes_.reset();
    capacity_ = 0;
    dropped_ = true;
  }
  bool dropped() const { return dropped_; }
  // Empty once dropped: no span of `size` bytes over freed memory.
  std::span<const uint8_t> memory() const {
    if (dropped_) return {};
    return {bytes_.get(), static_cast<size_t>(size_)};
  }

  // Room for a member of `bytes` (as its header says): in memory while it
  // fits, else in the temporary file from the start; 0 or an errno.
  int Reserve(int64_t bytes) {
    if (!in_memory() || bytes <= 0) return 0;
    if (bytes > limits_.memory) return MoveToDisk();
    Grow(static_cast<size_t>(bytes));
    return 0;
  }

  // 0 or an errno.
  int Append(const void* data, size_t length) {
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
        const int err = WriteAll(fd_, p, length);
        if (err == 0) size_ += static_cast<int64_t>(length);
        return err;
      }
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

  // The member's last bytes are in: those staged for its temporary file are
  // written, and their buffer freed; 0 or an errno.
  int Finish() {
    const int err = Flush();
    stage_.reset();
    return err;
  }

  // A file of the member's bytes in *fd (the temporary file, or a memfd
  // made of the bytes in memory), once it is finished; 0 or an errno.
  int File(int* fd) {
    if (fd_ < 0) {
      fd_ = ::memfd_create("member", MFD_CLOEXEC);
      if (fd_ < 0) return errno;
      if (const int err = WriteAll(fd_, bytes_.get(), static_cast<size_t>(size_)); err != 0) {
        return err;
      }
    }
    *fd = fd_;
    return 0;
  }

 private:
  // The buffer grown to `capacity` bytes (at most the memory limit), keeping
  // its bytes; the new room is not zeroed.
  void Grow(size_t capacity) {
    capacity = std::max(static_cast<size_t>(size_),
                        std::min(capacity, static_cast<size_t>(limits_.memory)));
    if (capacity <= capacity_) return;
    std::unique_ptr<uint8_t[]> bigger(new uint8_t[capacity]);
    if (size_ > 0) std::memcpy(bigger.get(), bytes_.get(), static_cast<size_t>(size_));
    bytes_ = std::move(bigger);
    capacity_ = capacity;
  }

  // The staged bytes written to the temporary file; 0 or an errno.
  int Flush() {
    if (staged_ == 0) return 0;
    const int err = WriteAll(fd_, stage_.get(), staged_);
    staged_ = 0;
    return err;
  }

  int MoveToDisk() {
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
    if (const int err = WriteAll(disk, bytes_.get(), static_cast<size_t>(size_)); err != 0) {
      ::close(disk);
      return err;
    }
    fd_ = disk;
    on_disk_ = true;
    bytes_.reset();
    capacity_ = 0;
    return 0;
  }

  const ArchiveLimits& limits_;
  std::unique_ptr<uint8_t[]> bytes_;  // while in memory
  size_t capacity_ = 0;
  int64_t size_ = 0;
  int fd_ = -1;  // the temporary file, or a memfd of the bytes in memory
  bool on_disk_ = false;
  static constexpr size_t kStage = size_t{1} << 20;
  std::unique_ptr<uint8_t[]> stage_;  // bytes for the temporary file, not yet written
  size_t staged_ = 0;
  bool dropped_ = false;
};

#ifdef SONAREX_X86
// Whether "PK\5\6" starts at one of the places [0, *from) of p[0, n) that
// the vector loop reaches, 64 places at a time; *from: where it stopped.
__attribute__((target("avx512f,avx512bw"))) bool HasZipEndSignature64(const uint8_t* p, size_t n,
                                                                      size_t* from) {
  const __m512i pee = _mm512_set1_epi8('P');
  const __m512i kay = _mm512_set1_epi8('K');
  const __m512i five = _mm512_set1_epi8(5);
  size_t i = 0;
  for (; i + 64 + 3 <= n; i += 64) {
    // No lambda for the loads: it would not take the function's target.
    for (__mmask64 m = _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(p + i), pee) &
                       _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(p + i + 1), kay) &
                       _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(p + i + 2), five);
         m != 0; m &= m - 1) {
      if (p[i + static_cast<size_t>(std::countr_zero(m)) + 3] == 6) return true;
    }
  }
  *from = i;
  return false;
}
#endif

// Whether "PK\5\6", the signature of a zip file's end record, occurs in
// p[0, n): three compares a vector at a time (a loop of memchr for 'P' stops
// every 256 bytes of random data, and every member of an archive is looked
// at), 64 places at a time where the CPU has AVX-512 (the look at a member
// took 2 % of a tar.gz's time with 16 at a time).
bool HasZipEndSignature(const uint8_t* p, size_t n) {
  size_t i = 0;
#ifdef SONAREX_X86
  static const bool wide = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
  if (wide && HasZipEndSignature64(p, n, &i)) return true;
#endif
#ifdef __SSE2__
  const __m128i pee = _mm_set1_epi8('P');
  const __m128i kay = _mm_set1_epi8('K');
  const __m128i five = _mm_set1_epi8(5);
  for (; i + 16 + 3 <= n; i += 16) {
    const auto at = [&](size_t k) {
      return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + k));
    };
    const __m128i hit =
        _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(at(0), pee), _mm_cmpeq_epi8(at(1), kay)),
                      _mm_cmpeq_epi8(at(2), five));
    for (auto m = static_cast<unsigned>(_mm_movemask_epi8(hit)); m != 0; m &= m - 1) {
      if (p[i + static_cast<size_t>(std::countr_zero(m)) + 3] == 6) return true;
    }
  }
#endif
  for (; i + 4 <= n; ++i) {
    if (p[i] == 'P' && p[i + 1] == 'K' && p[i + 2] == 5 && p[i + 3] == 6) return true;
  }
  return false;
}

// Whether the last 16 KiB of the file hold the signature of a zip file's
// end record: libarchive's seekable zip reader looks for it there, and turns
// the file down without it; its own search goes byte by byte and would cost
// more than the scan of a small file.
bool MayEndAsZip(Source& source) {
  constexpr int64_t kTail = int64_t{16} << 10;
  const int64_t length = std::min(source.size, kTail);
  if (length < 22) return false;
  const uint8_t* tail = nullptr;
  std::vector<uint8_t> copy;
  if (source.memory != nullptr) {
    tail = source.memory + source.size - length;
  } else {
    // A small file is read whole, once: libarchive's first read takes it
    // from the buffer.
    const bool whole = source.size <= static_cast<int64_t>(Source::kFirstRead);
    const int64_t read = whole ? source.size : length;
    uint8_t* into = nullptr;
    if (whole) {
      into = source.Buffer(static_cast<size_t>(read));
    } else {
      copy.resize(static_cast<size_t>(read));
      into = copy.data();
    }
    ssize_t n;
    do {
      n = ::pread(source.fd, into, static_cast<size_t>(read), source.size - read);
    } while (n < 0 && errno == EINTR);
    // When the tail cannot be read, libarchive is left to find out.
    if (n != static_cast<ssize_t>(read)) return true;
    if (whole) source.preloaded = read;
    tail = into + read - length;
  }
  return HasZipEndSignature(tail, static_cast<size_t>(length));
}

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

// Whether the first bytes of a file (`head`, up to 512 of them) and the
// bytes at 32769 (`iso`, empty when the file is shorter) may begin one of the
// archives and compressed files the reader takes: each reader's own marker,
// tested as loosely as the reader tests it, so that no file it would take is
// passed over. Most files carry none, and skip the reader's costly set-up.
bool MayBeArchive(std::span<const uint8_t> head, std::span<const uint8_t> iso) {
  auto at = [&head](size_t offset, std::string_view marker) {
    return head.size() >= offset + marker.size() &&
           std::memcmp(head.data() + offset, marker.data(), marker.size()) == 0;
  };
  using namespace std::string_view_literals;
  // Zip (its local header, an empty or spanned one), 7-Zip, RAR and RAR5,
  // cab, ar, RPM, cpio (portable and new ASCII forms), and the compressed
  // forms: gzip, bzip2, xz, zstd, compress.
  for (const std::string_view marker :
       {"PK\3\4"sv, "PK\5\6"sv, "PK\7\x08"sv, "PK00"sv, "7z\xBC\xAF\x27\x1C"sv, "Rar!\x1A\x07"sv,
        "MSCF"sv, "!<arch>\n"sv, "!<thin>\n"sv, "\xED\xAB\xEE\xDB"sv, "0707"sv, "\x1F\x8B"sv,
        "BZh"sv, "\xFD\x37zXZ\0"sv /* 0xFD "7zXZ" */, "\x28\xB5\x2F\xFD"sv, "\x1F\x9D"sv}) {
    if (at(0, marker)) return true;
  }
  // Self-extracting programs (DOS/Windows and ELF) hold their archive behind
  // the program.
  if (at(0, "MZ") || at(0, "\x7F\x45LF")) return true;  // 0x7F "ELF"
  // Binary cpio, either byte order; a zstd skippable frame.
  if (head.size() >= 4) {
    const uint16_t magic = static_cast<uint16_t>(head[0] | head[1] << 8);
    if ((magic == 070707 || magic == 0xC771) && BinaryCpioHeaderFits(head, magic == 070707)) {
      return true;
    }
    if ((head[0] & 0xF0) == 0x50 && head[1] == 0x2A && head[2] == 0x4D && head[3] == 0x18)
      return true;
  }
  // LHA: "-lh?-" or "-lz?-" after the header's size and checksum.
  if (at(2, "-lh") || at(2, "-lz")) return true;
  // An lzma stream: its properties byte and a dictionary size the coder
  // allows (2^n or 2^n + 2^(n-1)); the reader checks the rest.
  if (head.size() >= 13 && head[0] < 225) {
    const uint32_t dict = static_cast<uint32_t>(head[1] | head[2] << 8 | head[3] << 16) |
                          static_cast<uint32_t>(head[4]) << 24;
    const uint32_t low = dict & (~dict + 1);  // its lowest bit
    if (dict != 0 && (dict == low || dict == low * 3)) return true;
  }
  // ISO 9660: a volume descriptor at the 17th sector.
  if (iso.size() >= 5 && std::memcmp(iso.data(), "CD001", 5) == 0) return true;
  // tar: every form has a header checksum (the sum of the header's bytes with
  // the checksum field counted as blanks), which old ones carry without the
  // "ustar" mark; an end block of zero bytes alone is an empty archive.
  if (head.size() >= 512) {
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
    if (digits && stored == sum) return true;
    if (std::all_of(head.begin(), head.begin() + 512, [](uint8_t b) { return b == 0; }))
      return true;
  }
  return false;
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The name of the one member of a lone compressed file.
std::string RawMemberName(const std::string& archive_name) {
  std::string base = BaseName(archive_name);
  const size_t dot = base.rfind('.');
  if (dot != std::string::npos && dot > 0) {
    std::string ext = base.substr(dot + 1);
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* known : {"gz", "z", "bz2", "xz", "lzma", "zst", "tgz"}) {
      if (ext == known) return base.substr(0, dot);
    }
  }
  return base.empty() ? "data" : base + ".data";
}

std::string ErrorOf(archive* a) {
  const ArchiveLibrary* la = Library(nullptr);
  const char* text = la->archive_error_string(a);
  const int err = la->archive_errno(a);
  // A failed read of the file itself (its text is the errno's) has the
  // standard failure text; the rest is libarchive's account of the damage.
  if (err > 0 && text != nullptr && std::strcmp(text, std::strerror(err)) == 0) {
    return std::string(FileErrorText(FileErrorFromErrno(err)));
  }
  return text != nullptr ? text : "damaged archive";
}

// A member as the unpacking thread hands it over, in archive order.
struct Unpacked {
  std::string member;
  std::unique_ptr<MemberFile> file;  // null for a member that is skipped
  std::string problem;
  bool failed = false;
  std::string damage;   // a failed check of its bytes, which were unpacked all the same
  bool looked = false;  // by the MemberLook, which found `hits` and kept `notes`
  std::vector<find::IdHit> hits;
  std::unique_ptr<MemberNotes> notes;

  // What it counts against the hand-over's limit: its bytes, and a share
  // for itself, so that members without bytes still queue up boundedly.
  int64_t Charge() const { return (file != nullptr ? file->held() + file->on_disk() : 0) + 4096; }
  // The memory it takes: a member whose bytes were dropped takes little.
  int64_t Footprint() const {
    return (file != nullptr ? file->held() + int64_t{sizeof(MemberFile)} : 0) +
           int64_t{sizeof(Unpacked)} +
           static_cast<int64_t>(member.capacity() + problem.capacity() +
                                hits.capacity() * sizeof(find::IdHit)) +
           (notes != nullptr ? notes->Footprint() : 0);
  }
};

// The members unpacked but not yet scanned or not yet freed: at least one,
// and no more than `limit` bytes of them beyond the first.
class Handover {
 public:
  explicit Handover(int64_t limit) : limit_(limit) {}

  // False when the caller has gone.
  bool Push(Unpacked u) {
    const int64_t bytes = u.Charge();
    std::unique_lock lock(mutex_);
    for (;;) {
      FreeDone(lock);
      if (cancelled_) return false;
      if (queue_.empty() || held_ + bytes <= limit_) break;
      full_ = true;
      taken_.notify_one();
      room_.wait(lock);
    }
    full_ = false;
    held_ += bytes;
    queued_ += bytes;
    queue_.push_back(std::move(u));
    if (Ready()) taken_.notify_one();
    return true;
  }

  // Takes the members unpacked so far into *batch (empty); false once the
  // unpacking is over and every member was taken. The members in *done,
  // which the caller has finished with, go back to the unpacking thread to
  // be freed there: their memory comes from that thread's allocator arena,
  // and freeing it on the caller's thread made the two threads wait for the
  // arena's lock (a futex call each) for every member.
  bool Take(std::deque<Unpacked>* batch, std::vector<Unpacked>* done) {
    std::unique_lock lock(mutex_);
    for (Unpacked& d : *done) done_.push_back(std::move(d));
    if (!done->empty() && full_) room_.notify_one();
    done->clear();
    taken_.wait(lock, [&] { return Ready() || (closed_ && queue_.empty()); });
    if (queue_.empty()) return false;
    batch->swap(queue_);
    queued_ = 0;
    if (full_) room_.notify_one();
    return true;
  }

  void Close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    taken_.notify_one();
  }

  void Cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    room_.notify_one();
  }

 private:
  // Small members are taken a batch at a time: a caller faster than the
  // unpacking would otherwise be woken, and wake it, for every one of them.
  static constexpr size_t kBatch = 32;
  static constexpr int64_t kBatchBytes = int64_t{1} << 20;

  // Frees the members handed back, outside the lock.
  void FreeDone(std::unique_lock<std::mutex>& lock) {
    while (!done_.empty()) {
      std::vector<Unpacked> finished;
      finished.swap(done_);
      int64_t bytes = 0;
      for (const Unpacked& f : finished) bytes += f.Charge();
      lock.unlock();
      finished.clear();
      lock.lock();
      held_ -= bytes;
    }
  }

  // Whether the caller takes members now (with the lock held).
  bool Ready() const {
    return !queue_.empty() &&
           (queue_.size() >= kBatch || queued_ >= kBatchBytes || full_ || closed_);
  }

  const int64_t limit_;
  std::mutex mutex_;
  std::condition_variable room_;   // the unpacking waits for room
  std::condition_variable taken_;  // the caller waits for members
  std::deque<Unpacked> queue_;
  std::vector<Unpacked> done_;  // scanned, to be freed by the unpacking
  int64_t queued_ = 0;          // the charges of the queue's members
  int64_t held_ = 0;            // ...and of those taken and not yet freed
  bool full_ = false;           // the unpacking waits for room
  bool closed_ = false;
  bool cancelled_ = false;
};

// Unpacks every member from the header `entry` (whose read returned `r`) on,
// and hands each to `hand` (false: the caller has gone).
void Unpack(archive* a, int r, archive_entry* entry, const std::string& name,
            const ArchiveLimits& limits, const MemberLook& look,
            const std::atomic<bool>* delivering, const std::function<bool(Unpacked&&)>& hand,
            std::string* error) {
  const ArchiveLibrary* la = Library(nullptr);
  int64_t unpacked = 0;  // by the members handed over so far
  for (bool first = true;; first = false) {
    if (!first || entry == nullptr) r = la->archive_read_next_header(a, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) {
      *error = ErrorOf(a);
      if (r == ARCHIVE_FATAL) break;
      continue;
    }
    if (la->archive_entry_filetype(entry) != AE_IFREG) continue;
    const char* path = la->archive_entry_pathname(entry);
    Unpacked u;
    u.member = la->archive_format(a) == ARCHIVE_FORMAT_RAW
                   ? RawMemberName(name)
                   : (path != nullptr && *path != '\0' ? path : "?");
    if (la->archive_entry_size_is_set(entry) && la->archive_entry_size(entry) > limits.max_member) {
      u.problem =
          "too large to unpack (" + std::to_string(la->archive_entry_size(entry)) + " bytes)";
      if (!hand(std::move(u))) return;
      continue;
    }
    auto file = std::make_unique<MemberFile>(limits);
    bool fatal = false;
    if (la->archive_entry_size_is_set(entry)) {
      if (const int err = file->Reserve(la->archive_entry_size(entry)); err != 0) {
        u.problem = std::string(FileErrorText(FileErrorFromErrno(err)));
        u.failed = true;
      }
    }
    const void* block = nullptr;
    size_t length = 0;
    la_int64_t offset = 0;
    int empty_warnings = 0;
    while (u.problem.empty()) {
      const int d = la->archive_read_data_block(a, &block, &length, &offset);
      if (d == ARCHIVE_EOF) break;
      if (d < ARCHIVE_WARN) {
        u.problem = ErrorOf(a);
        u.failed = true;
        fatal = d == ARCHIVE_FATAL;
        break;
      }
      // A failed check (a CRC) at the member's end: its bytes are scanned
      // and the damage reported after them.
      if (d == ARCHIVE_WARN) {
        u.damage = ErrorOf(a);
        if (length == 0) {
          if (++empty_warnings > 1) break;  // a reader that repeats it
          continue;
        }
      }
      // Sparse members come with holes: fill them with zero bytes.
      static const uint8_t kZeros[4096] = {};
      int err = 0;
      while (err == 0 && file->size() < offset) {
        const auto gap =
            static_cast<size_t>(std::min<int64_t>(sizeof kZeros, offset - file->size()));
        err = file->Append(kZeros, gap);
      }
      if (err == 0 && length > 0) err = file->Append(block, length);
      if (err != 0) {
        u.problem = std::string(FileErrorText(FileErrorFromErrno(err)));
        u.failed = true;
        break;
      }
      const int64_t total = unpacked + file->size();
      const int64_t read = std::max<int64_t>(1, la->archive_filter_bytes(a, -1));
      if (file->size() > limits.max_member) {
        u.problem = "unpacks to more than " + std::to_string(limits.max_member) + " bytes";
        break;
      }
      if (total > limits.bomb_floor && total / read > limits.max_ratio) {
        u.problem = "a decompression bomb (" + std::to_string(total / read) +
                    " times its packed size): not unpacked";
        break;
      }
    }
    if (u.problem.empty()) {
      if (const int err = file->Finish(); err != 0) {
        u.problem = std::string(FileErrorText(FileErrorFromErrno(err)));
        u.failed = true;
      }
    }
    if (u.problem.empty()) {
      unpacked += file->size();
      // The look while the caller is busy elsewhere; once it takes the
      // members, it searches them itself, beside this thread.
      if (look && file->in_memory() && !delivering->load(std::memory_order_relaxed)) {
        u.looked = true;
        if (!look(file->memory(), &u.hits, &u.notes)) file->Drop();
      }
      u.file = std::move(file);
    }
    if (!hand(std::move(u)) || fatal) break;
  }
}

}  // namespace

struct ArchiveReader::State {
  State(Source source, const std::string& name, const ArchiveLimits& limits)
      : name(name), limits(limits), source(std::move(source)), handover(limits.ahead) {}

  const std::string name;
  const ArchiveLimits limits;
  MemberLook look;
  std::atomic<bool> delivering = false;  // Deliver takes the members
  Source source;
  std::unique_ptr<archive, ArchiveFree> holder;
  Handover handover;
  std::string error;
  std::string unavailable;  // why libarchive cannot be loaded
  bool is_archive = false;  // its first header was read, and Deliver not called yet
  std::thread unpacker;     // with more than one core
  // On one core, the first header, for Deliver (none: the next one).
  int first = ARCHIVE_OK;
  archive_entry* entry = nullptr;
  // Members UnpackAhead unpacked, for Deliver; `ended`: it unpacked the last.
  std::deque<Unpacked> ahead;
  bool unpacked_ahead = false;
  bool ended = false;
};

ArchiveReader::ArchiveReader(int fd, int64_t size, const std::string& name,
                             const ArchiveLimits& limits, MemberLook look)
    : state_(std::make_unique<State>(Source{.fd = fd, .size = size}, name, limits)) {
  state_->look = std::move(look);
  Open();
}

ArchiveReader::ArchiveReader(std::span<const uint8_t> bytes, const std::string& name,
                             const ArchiveLimits& limits, MemberLook look)
    : state_(std::make_unique<State>(
          Source{.fd = -1, .size = static_cast<int64_t>(bytes.size()), .memory = bytes.data()},
          name, limits)) {
  state_->look = std::move(look);
  Open();
}

namespace {

// The markers of ArchiveReader's test, on the bytes at hand in `source`
// (read, or in memory); *zip_end: whether it may end as a zip file.
bool MayOpen(Source& source, bool* zip_end) {
  *zip_end = MayEndAsZip(source);
  uint8_t head[512];
  uint8_t iso[5];
  const auto read = [&source](uint8_t* out, size_t n, int64_t at) -> size_t {
    if (at >= source.size) return 0;
    n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), source.size - at));
    if (source.memory != nullptr) {
      std::memcpy(out, source.memory + at, n);
      return n;
    }
    if (source.preloaded >= at + static_cast<int64_t>(n)) {
      std::memcpy(out, source.buffer.get() + at, n);
      return n;
    }
    ssize_t got;
    do {
      got = ::pread(source.fd, out, n, at);
    } while (got < 0 && errno == EINTR);
    return got < 0 ? 0 : static_cast<size_t>(got);
  };
  const size_t head_length = read(head, sizeof head, 0);
  const size_t iso_length = read(iso, sizeof iso, 32769);
  // A head that cannot be read is left to the reader to find out.
  return *zip_end || head_length == 0 || MayBeArchive({head, head_length}, {iso, iso_length});
}

}  // namespace

bool MayHoldArchive(std::span<const uint8_t> bytes) {
  Source source{.fd = -1, .size = static_cast<int64_t>(bytes.size()), .memory = bytes.data()};
  bool zip_end = false;
  return MayOpen(source, &zip_end);
}

void ArchiveReader::Open() {
  bool zip_end = false;
  if (!MayOpen(state_->source, &zip_end)) return;
  const ArchiveLibrary* la = Library(&state_->unavailable);
  if (la == nullptr) return;
  state_->holder.reset(la->archive_read_new());
  archive* a = state_->holder.get();
  if (a == nullptr) return;
  // The formats by name: archive_read_support_format_all would also take
  // mtree, whose entries name files on this machine.
  // The streaming zip reader takes a zip file from its start; the seekable
  // one from its end (also behind other data, as in a self-extracting file).
  la->archive_read_support_format_zip_streamable(a);
  if (zip_end) la->archive_read_support_format_zip_seekable(a);
  la->archive_read_support_format_7zip(a);
  la->archive_read_support_format_rar(a);
  la->archive_read_support_format_rar5(a);
  la->archive_read_support_format_lha(a);
  la->archive_read_support_format_cab(a);
  la->archive_read_support_format_iso9660(a);
  la->archive_read_support_format_tar(a);
  // Debian packages and static libraries are ar archives; RPM packages are a
  // cpio archive behind their lead.
  la->archive_read_support_format_ar(a);
  la->archive_read_support_format_cpio(a);
  la->archive_read_support_format_raw(a);
  // The filters built in; no external programs.
  la->archive_read_support_filter_gzip(a);
  la->archive_read_support_filter_bzip2(a);
  la->archive_read_support_filter_xz(a);
  la->archive_read_support_filter_lzma(a);
  la->archive_read_support_filter_zstd(a);
  la->archive_read_support_filter_compress(a);
  la->archive_read_support_filter_rpm(a);

  la->archive_read_set_callback_data(a, &state_->source);
  la->archive_read_set_read_callback(a, ReadSource);
  la->archive_read_set_skip_callback(a, SkipSource);
  la->archive_read_set_seek_callback(a, SeekSource);
  if (la->archive_read_open1(a) != ARCHIVE_OK) return;

  // The first header tells whether this is an archive at all, on this
  // thread: most files are not, and a thread would cost more than the test.
  archive_entry* entry = nullptr;
  const int r = la->archive_read_next_header(a, &entry);
  // Raw bytes under no compression are just the file: no archive. A file
  // that looks like an archive but has no readable first member is not one
  // either.
  if (r == ARCHIVE_EOF || r < ARCHIVE_WARN) return;
  if (la->archive_format(a) == ARCHIVE_FORMAT_RAW &&
      la->archive_filter_code(a, 0) == ARCHIVE_FILTER_NONE) {
    return;
  }
  State* s = state_.get();
  s->is_archive = true;
  // The cores are counted once per run: it reads many archives.
  static const int cores = UsableCores();
  if (cores <= 1 || s->source.size < s->limits.thread_from) {
    // One core: no thread to hand the members over to and wait for. A
    // small archive: the thread costs more than it saves (a folder of 1800
    // small .gz files took twice as long on two cores as on one).
    s->first = r;
    s->entry = entry;
    return;
  }
  // Members are unpacked on a thread of their own, ahead of the caller.
  const ProgramSignalsBlocked blocked;  // the unpacker leaves the signals to the main thread
  s->unpacker = std::thread([s, a, r, entry] {
    Unpack(
        a, r, entry, s->name, s->limits, s->look, &s->delivering,
        [s](Unpacked&& u) { return s->handover.Push(std::move(u)); }, &s->error);
    s->handover.Close();
  });
}

ArchiveReader::~ArchiveReader() {
  if (state_->unpacker.joinable()) {
    state_->handover.Cancel();
    state_->unpacker.join();
  }
}

const std::string& ArchiveReader::unavailable() const { return state_->unavailable; }

bool ArchiveReader::is_archive() const { return state_->is_archive || state_->unpacker.joinable(); }

namespace {

void Hand(Unpacked& u, const ArchiveEvents& events) {
  if (u.file == nullptr) {
    events.skipped(u.member, u.problem, u.failed);
    return;
  }
  if (events.in_memory && u.file->in_memory()) {
    events.member({.name = u.member,
                   .fd = -1,
                   .size = u.file->size(),
                   .memory = u.file->memory(),
                   .hits = u.looked ? &u.hits : nullptr,
                   .dropped = u.file->dropped(),
                   .notes = u.notes.get(),
                   .damage = u.damage});
    return;
  }
  int fd = -1;
  if (const int err = u.file->File(&fd); err != 0) {
    events.skipped(u.member, std::string(FileErrorText(FileErrorFromErrno(err))), true);
    return;
  }
  events.member({.name = u.member, .fd = fd, .size = u.file->size(), .damage = u.damage});
}

}  // namespace

int64_t ArchiveReader::UnpackAhead(const SeenBytes& seen, const MemberLook& look) {
  State& s = *state_;
  Source& source = s.source;
  if (s.unpacker.joinable() || !s.is_archive || source.memory != nullptr || s.unpacked_ahead) {
    return 0;
  }
  s.unpacked_ahead = true;
  // The bytes libarchive read to open the archive, read again for `seen`.
  {
    const size_t chunk = static_cast<size_t>(std::min<int64_t>(Source::kFirstRead, source.size));
    std::vector<uint8_t> again(std::max<size_t>(chunk, 1));
    int64_t at = 0;
    while (at < source.position) {
      const auto want = static_cast<size_t>(
          std::min<int64_t>(static_cast<int64_t>(again.size()), source.position - at));
      const ssize_t n = ::pread(source.fd, again.data(), want, at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return at;
      seen(at, {again.data(), static_cast<size_t>(n)});
      at += n;
    }
    source.seen_to = at;
  }
  source.seen = &seen;
  int64_t charged = 0;
  int64_t on_disk = 0;
  bool stopped = false;
  const std::atomic<bool> delivering = false;
  Unpack(
      s.holder.get(), s.first, s.entry, s.name, s.limits, look ? look : s.look, &delivering,
      [&](Unpacked&& u) {
        charged += u.Footprint();
        on_disk += u.file != nullptr ? u.file->on_disk() : 0;
        s.ahead.push_back(std::move(u));
        stopped = charged > s.limits.ahead_without_thread || on_disk > s.limits.ahead_on_disk;
        return !stopped;
      },
      &s.error);
  source.seen = nullptr;
  s.first = ARCHIVE_OK;
  s.entry = nullptr;  // Deliver goes on with the next header
  s.ended = !stopped;
  return source.seen_to;
}

std::string ArchiveReader::Deliver(const ArchiveEvents& events) {
  State& s = *state_;
  if (s.unpacker.joinable()) {
    s.delivering = true;
    std::deque<Unpacked> batch;
    std::vector<Unpacked> done;  // handed back with the next batch
    while (s.handover.Take(&batch, &done)) {
      for (Unpacked& u : batch) {
        Hand(u, events);
        done.push_back(std::move(u));
      }
      batch.clear();
    }
    s.unpacker.join();
  } else if (s.is_archive) {
    while (!s.ahead.empty()) {
      Hand(s.ahead.front(), events);
      s.ahead.pop_front();
    }
    if (!s.ended) {
      Unpack(
          s.holder.get(), s.first, s.entry, s.name, s.limits, MemberLook{}, nullptr,
          [&events](Unpacked&& u) {
            Hand(u, events);
            return true;
          },
          &s.error);
    }
  }
  s.is_archive = false;  // delivered
  return s.error;
}

ArchiveResult ReadArchive(int fd, int64_t size, const std::string& name,
                          const ArchiveLimits& limits, const ArchiveEvents& events) {
  ArchiveReader reader(fd, size, name, limits);
  ArchiveResult result;
  result.is_archive = reader.is_archive();
  result.unavailable = reader.unavailable();
  result.error = reader.Deliver(events);
  return result;
}

}  // namespace sonarex::cli
