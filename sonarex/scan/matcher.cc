#include "scan/matcher.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define SONAREX_X86 1
#endif

namespace sonarex {

FoundPositions FindSignaturesReference(std::span<const uint8_t> block, SignatureMask mask) {
  FoundPositions found{};
  for (int s = 0; s < kSignatureCount; ++s) {
    if ((mask >> s & 1u) == 0) continue;
    const auto& id = kSignatures[s].id;
    const auto it = std::search(block.begin(), block.end(), id.begin(), id.end(),
                                [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); });
    if (it != block.end()) found[s] = static_cast<int32_t>(it - block.begin()) + 1;
  }
  return found;
}

namespace {

// Signatures are grouped into buckets by their first two bytes; a bucket is
// one bit in the lookup tables below.
constexpr int kBucketCount = 8;

constexpr std::array<uint8_t, kSignatureCount> BucketOfSignature() {
  std::array<uint8_t, kSignatureCount> bucket{};
  std::array<char, 2 * kBucketCount> first{};
  std::array<char, kBucketCount> used{};
  int next = 0;
  for (int s = 0; s < kSignatureCount; ++s) {
    const char c0 = kSignatures[s].id[0];
    int b = 0;
    // IDs that share a first byte share a bucket; the tables then accept a
    // few extra pairs, which the full compare turns down.
    while (b < next && !(used[b] && first[2 * b] == c0)) ++b;
    if (b == next) {
      first[2 * b] = c0;
      used[b] = 1;
      ++next;
    }
    bucket[s] = static_cast<uint8_t>(b);
  }
  return bucket;
}

// Lookup tables of the pending signatures: a place i is a candidate when
// lo0[p[i] & 15] & hi0[p[i] >> 4] & lo1[p[i+1] & 15] & hi1[p[i+1] >> 4] != 0.
struct Tables {
  alignas(16) uint8_t lo0[16];
  alignas(16) uint8_t hi0[16];
  alignas(16) uint8_t lo1[16];
  alignas(16) uint8_t hi1[16];
};

#ifdef SONAREX_X86
__attribute__((target("avx2"))) inline __m256i Avx2Table(const uint8_t* v) {
  return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(v)));
}

// Bucket bits of the 32 places from q: the tables looked up by the low and
// high nibble of each byte and of the byte after it. The low nibble needs no
// mask: a byte with its top bit set looks up 0, and no ID has such a byte in
// its first two places.
__attribute__((target("avx2"))) inline __m256i Avx2Candidates(const uint8_t* q, __m256i lo0,
                                                              __m256i hi0, __m256i lo1,
                                                              __m256i hi1) {
  const __m256i nibble = _mm256_set1_epi8(0x0f);
  const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
  const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 1));
  const __m256i rx =
      _mm256_and_si256(_mm256_shuffle_epi8(lo0, x),
                       _mm256_shuffle_epi8(hi0, _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble)));
  const __m256i ry =
      _mm256_and_si256(_mm256_shuffle_epi8(lo1, y),
                       _mm256_shuffle_epi8(hi1, _mm256_and_si256(_mm256_srli_epi16(y, 4), nibble)));
  return _mm256_and_si256(rx, ry);
}
#endif

// An ID as the little-endian word of its bytes, for the full compare.
struct IdWord {
  uint64_t value;
  uint64_t mask;
  size_t length;
};

constexpr std::array<IdWord, kSignatureCount> MakeIdWords() {
  std::array<IdWord, kSignatureCount> words{};
  for (int s = 0; s < kSignatureCount; ++s) {
    const auto& id = kSignatures[s].id;
    IdWord w{0, 0, id.size()};
    for (size_t k = 0; k < id.size(); ++k) {
      w.value |= static_cast<uint64_t>(static_cast<uint8_t>(id[k])) << (8 * k);
      w.mask |= uint64_t{0xFF} << (8 * k);
    }
    words[s] = w;
  }
  return words;
}

constexpr std::array<IdWord, kSignatureCount> kIdWords = MakeIdWords();

constexpr bool FirstTwoBytesBelow0x80() {
  for (const Signature& sig : kSignatures) {
    if (static_cast<uint8_t>(sig.id[0]) >= 0x80 || static_cast<uint8_t>(sig.id[1]) >= 0x80) {
      return false;
    }
  }
  return true;
}
static_assert(FirstTwoBytesBelow0x80(), "the vector search looks up low nibbles unmasked");

struct Search {
  const uint8_t* p;
  size_t n;
  SignatureMask pending;
  FoundPositions found{};
  Tables t{};

  void Build() {
    static const std::array<uint8_t, kSignatureCount> kBucket = [] {
      constexpr auto b = BucketOfSignature();
      static_assert(*std::max_element(b.begin(), b.end()) < kBucketCount);
      return b;
    }();
    t = Tables{};
    for (int s = 0; s < kSignatureCount; ++s) {
      if ((pending >> s & 1u) == 0) continue;
      const auto c0 = static_cast<uint8_t>(kSignatures[s].id[0]);
      const auto c1 = static_cast<uint8_t>(kSignatures[s].id[1]);
      const auto bit = static_cast<uint8_t>(1u << kBucket[s]);
      t.lo0[c0 & 15] |= bit;
      t.hi0[c0 >> 4] |= bit;
      t.lo1[c1 & 15] |= bit;
      t.hi1[c1 >> 4] |= bit;
    }
  }

  // Compares every pending ID in full at 0-based place i. Returns true when
  // the pending set changed (the tables are then out of date).
  bool Verify(size_t i) {
    bool changed = false;
    // Eight bytes from i at once where the block has them; every ID is at
    // most eight bytes long.
    uint64_t word = 0;
    const size_t have = std::min<size_t>(8, n - i);
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(&word, p + i, have);
    } else {
      for (size_t k = 0; k < have; ++k) word |= static_cast<uint64_t>(p[i + k]) << (8 * k);
    }
    for (int s = 0; s < kSignatureCount; ++s) {
      if ((pending >> s & 1u) == 0) continue;
      const IdWord& id = kIdWords[s];
      if (id.length <= have && (word & id.mask) == id.value) {
        found[s] = static_cast<int32_t>(i) + 1;
        pending = static_cast<SignatureMask>(pending & ~(1u << s));
        changed = true;
      }
    }
    return changed;
  }

  // Places i from `from` up to the last one that can start an ID.
  void Portable(size_t from) {
    for (size_t i = from; i + 1 < n && pending != 0; ++i) {
      const uint8_t a = p[i];
      const uint8_t b = p[i + 1];
      if ((t.lo0[a & 15] & t.hi0[a >> 4] & t.lo1[b & 15] & t.hi1[b >> 4]) != 0 && Verify(i)) {
        Build();
      }
    }
  }

#ifdef SONAREX_X86
  // Baseline x86-64: no byte shuffle, so each pending two-byte prefix is
  // compared directly, sixteen places at a time.
  void Sse2() {
    size_t i = 0;
    while (pending != 0 && i + 17 <= n) {
      // The distinct two-byte prefixes of the pending IDs.
      __m128i c0[kSignatureCount];
      __m128i c1[kSignatureCount];
      char seen[kSignatureCount][2];
      int k = 0;
      for (int s = 0; s < kSignatureCount; ++s) {
        if ((pending >> s & 1u) == 0) continue;
        const char a = kSignatures[s].id[0];
        const char b = kSignatures[s].id[1];
        int j = 0;
        while (j < k && !(seen[j][0] == a && seen[j][1] == b)) ++j;
        if (j < k) continue;
        seen[k][0] = a;
        seen[k][1] = b;
        c0[k] = _mm_set1_epi8(a);
        c1[k] = _mm_set1_epi8(b);
        ++k;
      }
      bool changed = false;
      for (; i + 17 <= n && !changed; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 1));
        __m128i r = _mm_setzero_si128();
        for (int j = 0; j < k; ++j) {
          r = _mm_or_si128(r, _mm_and_si128(_mm_cmpeq_epi8(x, c0[j]), _mm_cmpeq_epi8(y, c1[j])));
        }
        auto m = static_cast<unsigned>(_mm_movemask_epi8(r));
        while (m != 0) {
          const int bit = __builtin_ctz(m);
          m &= m - 1;
          if (Verify(i + static_cast<size_t>(bit))) changed = true;
        }
      }
    }
    Build();
    Portable(i);
  }

  __attribute__((target("avx2"))) void Avx2() {
    constexpr size_t kStep = 128;
    size_t i = 0;
    while (pending != 0 && i + kStep + 1 <= n) {
      const __m256i lo0 = Avx2Table(t.lo0);
      const __m256i hi0 = Avx2Table(t.hi0);
      const __m256i lo1 = Avx2Table(t.lo1);
      const __m256i hi1 = Avx2Table(t.hi1);
      const __m256i zero = _mm256_setzero_si256();
      bool changed = false;
      for (; i + kStep + 1 <= n && !changed; i += kStep) {
        __m256i r[4];
        for (int k = 0; k < 4; ++k) r[k] = Avx2Candidates(p + i + 32 * k, lo0, hi0, lo1, hi1);
        const __m256i any =
            _mm256_or_si256(_mm256_or_si256(r[0], r[1]), _mm256_or_si256(r[2], r[3]));
        if (_mm256_testz_si256(any, any)) continue;
        for (int k = 0; k < 4; ++k) {
          auto m = static_cast<uint32_t>(~_mm256_movemask_epi8(_mm256_cmpeq_epi8(r[k], zero)));
          while (m != 0) {
            const int bit = __builtin_ctz(m);
            m &= m - 1;
            if (Verify(i + 32 * static_cast<size_t>(k) + static_cast<size_t>(bit))) changed = true;
          }
        }
        if (changed) Build();
      }
    }
    Portable(i);
  }
#endif
};

bool HasAvx2() {
#ifdef SONAREX_X86
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
#else
  return false;
#endif
}

}  // namespace

bool MatcherKindAvailable(MatcherKind kind) {
  switch (kind) {
    case MatcherKind::kPortable:
      return true;
    case MatcherKind::kSse2:
#ifdef SONAREX_X86
      return true;
#else
      return false;
#endif
    case MatcherKind::kAvx2:
      return HasAvx2();
  }
  return false;
}

MatcherKind ActiveMatcherKind() {
  if (HasAvx2()) return MatcherKind::kAvx2;
  if (MatcherKindAvailable(MatcherKind::kSse2)) return MatcherKind::kSse2;
  return MatcherKind::kPortable;
}

FoundPositions FindSignaturesWith(MatcherKind kind, std::span<const uint8_t> block,
                                  SignatureMask mask) {
  Search s{block.data(), block.size(), static_cast<SignatureMask>(mask & kAllSignatures)};
  if (s.pending == 0 || block.size() < 2) return s.found;
  s.Build();
  switch (kind) {
#ifdef SONAREX_X86
    case MatcherKind::kAvx2:
      if (HasAvx2()) {
        s.Avx2();
        break;
      }
      [[fallthrough]];
    case MatcherKind::kSse2:
      s.Sse2();
      break;
#endif
    default:
      s.Portable(0);
      break;
  }
  return s.found;
}

FoundPositions FindSignatures(std::span<const uint8_t> block, SignatureMask mask) {
  static const MatcherKind kind = ActiveMatcherKind();
  return FindSignaturesWith(kind, block, mask);
}

}  // namespace sonarex
