#include "archives/sniff.h"

#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define SONAREX_X86 1
#endif

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <span>
#include <vector>

#include "archives/archive_reader.h"
#include "archives/kinds.h"

namespace sonarex::archives {

namespace {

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

// Whether the `n` bytes at the end of a file hold a whole end record of a
// zip file: its signature where its comment, as long as it says, ends the
// file.
bool EndsWithZipEndRecord(const uint8_t* p, size_t n) {
  if (n < 22) return false;
  for (size_t comment = 0; comment <= std::min<size_t>(n - 22, 0xFFFF); ++comment) {
    const uint8_t* record = p + n - 22 - comment;
    if (record[0] == 'P' && record[1] == 'K' && record[2] == 5 && record[3] == 6 &&
        static_cast<size_t>(record[20] | record[21] << 8) == comment) {
      return true;
    }
  }
  return false;
}

// Whether the last 16 KiB of the file hold the signature of a zip file's
// end record: libarchive's seekable zip reader looks for it there, and turns
// the file down without it; its own search goes byte by byte and would cost
// more than the scan of a small file. *whole_record: whether one of them
// is a whole end record.
bool MayEndAsZip(Source& source, bool* whole_record) {
  *whole_record = false;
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
    const ssize_t n = source.ReadAt(into, static_cast<size_t>(read), source.size - read);
    // When the tail cannot be read, libarchive is left to find out.
    if (n != static_cast<ssize_t>(read)) return true;
    if (whole) source.preloaded = read;
    tail = into + read - length;
  }
  if (!HasZipEndSignature(tail, static_cast<size_t>(length))) return false;
  *whole_record = EndsWithZipEndRecord(tail, static_cast<size_t>(length));
  return true;
}

}  // namespace

bool MayOpen(Source& source, bool* zip_end, const ArchiveKind** crunched,
             const ArchiveKind** whole) {
  bool zip_end_whole = false;
  *zip_end = MayEndAsZip(source, &zip_end_whole);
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
    const ssize_t got = source.ReadAt(out, n, at);
    return got < 0 ? 0 : static_cast<size_t>(got);
  };
  const size_t head_length = read(head, sizeof head, 0);
  const size_t iso_length = read(iso, sizeof iso, 32769);
  const Marks marks{.head = {head, head_length},
                    .iso = {iso, iso_length},
                    .zip_end = *zip_end,
                    .zip_end_whole = zip_end_whole,
                    .size = source.size};
  *crunched = CrunchedKind(marks);
  if (whole != nullptr) *whole = WholeKind(marks);
  // A head that cannot be read is left to the reader to find out.
  return head_length == 0 || MayBeArchive(marks);
}

bool MayHoldArchive(std::span<const uint8_t> bytes) {
  Source source{.fd = -1, .size = static_cast<int64_t>(bytes.size()), .memory = bytes.data()};
  bool zip_end = false;
  const ArchiveKind* crunched = nullptr;
  return MayOpen(source, &zip_end, &crunched) || crunched != nullptr;
}

}  // namespace sonarex::archives
