#include "util/crc32.h"

#include <array>
#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#define SONAREX_CRC_FOLDING 1
#endif

namespace sonarex::util {

namespace {

constexpr uint32_t kPolynomial = 0xEDB88320;  // x^32 + ... with x^31 in bit 0

// kTable[k][b]: the CRC of byte b followed by k zero bytes (slicing by 8).
constexpr auto kTable = [] {
  std::array<std::array<uint32_t, 256>, 8> t{};
  for (uint32_t b = 0; b < 256; ++b) {
    uint32_t c = b;
    for (int i = 0; i < 8; ++i) c = (c >> 1) ^ ((c & 1) != 0 ? kPolynomial : 0);
    t[0][b] = c;
  }
  for (size_t k = 1; k < 8; ++k) {
    for (uint32_t b = 0; b < 256; ++b) t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFF];
  }
  return t;
}();

// The register `c` (not inverted) run over `n` bytes at `p`.
uint32_t Tables(uint32_t c, const uint8_t* p, size_t n) {
  // Eight bytes at a time as two little-endian words.
  for (; std::endian::native == std::endian::little && n >= 8; p += 8, n -= 8) {
    uint32_t lo = 0, hi = 0;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + 4, 4);
    lo ^= c;
    c = kTable[7][lo & 0xFF] ^ kTable[6][(lo >> 8) & 0xFF] ^ kTable[5][(lo >> 16) & 0xFF] ^
        kTable[4][lo >> 24] ^ kTable[3][hi & 0xFF] ^ kTable[2][(hi >> 8) & 0xFF] ^
        kTable[1][(hi >> 16) & 0xFF] ^ kTable[0][hi >> 24];
  }
  for (; n > 0; ++p, --n) c = (c >> 8) ^ kTable[0][(c ^ *p) & 0xFF];
  return c;
}

#ifdef SONAREX_CRC_FOLDING
// x^n mod P, bit-reflected into 64 bits as the carry-less multiplies take
// it: with the bytes' first bit as the highest power, a 64-bit half L of a
// 16-byte block times K comes out as L * K * x, so a block is carried
// `d` bits further by K = x^(d + 63) for its first half and x^(d - 1) for
// its second.
constexpr uint64_t Folding(int n) {
  uint64_t r = 1;  // normal bit order: bit j is x^j
  for (int i = 0; i < n; ++i) {
    r <<= 1;
    if ((r >> 32) != 0) r ^= 0x104C11DB7;
  }
  uint64_t reflected = 0;
  for (int j = 0; j < 32; ++j) {
    if (((r >> j) & 1) != 0) reflected |= uint64_t{1} << (63 - j);
  }
  return reflected;
}

constexpr uint64_t kBy2048[2] = {Folding(2048 + 63), Folding(2048 - 1)};
constexpr uint64_t kBy1536[2] = {Folding(1536 + 63), Folding(1536 - 1)};
constexpr uint64_t kBy1024[2] = {Folding(1024 + 63), Folding(1024 - 1)};
constexpr uint64_t kBy512[2] = {Folding(512 + 63), Folding(512 - 1)};
constexpr uint64_t kBy384[2] = {Folding(384 + 63), Folding(384 - 1)};
constexpr uint64_t kBy256[2] = {Folding(256 + 63), Folding(256 - 1)};
constexpr uint64_t kBy128[2] = {Folding(128 + 63), Folding(128 - 1)};

__attribute__((target("pclmul,sse4.1"))) inline __m128i Fold(__m128i x, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

__attribute__((target("pclmul,sse4.1"))) inline __m128i Constants(const uint64_t (&k)[2]) {
  return _mm_set_epi64x(static_cast<long long>(k[1]), static_cast<long long>(k[0]));
}

// At least 64 bytes: four 16-byte lanes carried 64 bytes at a time and then
// into one, whose 16 bytes stand for everything folded so far; the tables
// finish from there.
__attribute__((target("pclmul,sse4.1"))) uint32_t Folded(uint32_t c, const uint8_t* p, size_t n) {
  const auto load = [](const uint8_t* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  };
  __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(c)));
  __m128i x1 = load(p + 16);
  __m128i x2 = load(p + 32);
  __m128i x3 = load(p + 48);
  p += 64;
  n -= 64;
  const __m128i by512 = Constants(kBy512);
  for (; n >= 64; p += 64, n -= 64) {
    x0 = _mm_xor_si128(Fold(x0, by512), load(p));
    x1 = _mm_xor_si128(Fold(x1, by512), load(p + 16));
    x2 = _mm_xor_si128(Fold(x2, by512), load(p + 32));
    x3 = _mm_xor_si128(Fold(x3, by512), load(p + 48));
  }
  __m128i x = _mm_xor_si128(_mm_xor_si128(Fold(x0, Constants(kBy384)), Fold(x1, Constants(kBy256))),
                            _mm_xor_si128(Fold(x2, Constants(kBy128)), x3));
  const __m128i by128 = Constants(kBy128);
  for (; n >= 16; p += 16, n -= 16) x = _mm_xor_si128(Fold(x, by128), load(p));
  alignas(16) uint8_t rest[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(rest), x);
  return Tables(Tables(0, rest, sizeof rest), p, n);
}

__attribute__((target("avx512f,avx512bw,vpclmulqdq"))) inline __m512i Fold(__m512i x, __m512i k) {
  return _mm512_xor_si512(_mm512_clmulepi64_epi128(x, k, 0x00),
                          _mm512_clmulepi64_epi128(x, k, 0x11));
}

__attribute__((target("avx512f,avx512bw,vpclmulqdq"))) inline __m512i Constants512(
    const uint64_t (&k)[2]) {
  const auto lo = static_cast<long long>(k[0]);
  const auto hi = static_cast<long long>(k[1]);
  return _mm512_set_epi64(hi, lo, hi, lo, hi, lo, hi, lo);
}

// At least 256 bytes, as Folded with 16 lanes carried 256 bytes at a time
// in four 64-byte registers.
__attribute__((target("avx512f,avx512bw,vpclmulqdq"))) uint32_t Folded512(uint32_t c,
                                                                          const uint8_t* p,
                                                                          size_t n) {
  __m512i x0 = _mm512_xor_si512(_mm512_loadu_si512(p),
                                _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(c))));
  __m512i x1 = _mm512_loadu_si512(p + 64);
  __m512i x2 = _mm512_loadu_si512(p + 128);
  __m512i x3 = _mm512_loadu_si512(p + 192);
  p += 256;
  n -= 256;
  const __m512i by2048 = Constants512(kBy2048);
  for (; n >= 256; p += 256, n -= 256) {
    x0 = _mm512_xor_si512(Fold(x0, by2048), _mm512_loadu_si512(p));
    x1 = _mm512_xor_si512(Fold(x1, by2048), _mm512_loadu_si512(p + 64));
    x2 = _mm512_xor_si512(Fold(x2, by2048), _mm512_loadu_si512(p + 128));
    x3 = _mm512_xor_si512(Fold(x3, by2048), _mm512_loadu_si512(p + 192));
  }
  __m512i x = _mm512_xor_si512(
      _mm512_xor_si512(Fold(x0, Constants512(kBy1536)), Fold(x1, Constants512(kBy1024))),
      _mm512_xor_si512(Fold(x2, Constants512(kBy512)), x3));
  const __m512i by512 = Constants512(kBy512);
  for (; n >= 64; p += 64, n -= 64) x = _mm512_xor_si512(Fold(x, by512), _mm512_loadu_si512(p));
  // Its four 16-byte lanes into one.
  alignas(64) __m128i lane[4];
  _mm512_store_si512(lane, x);
  __m128i y = _mm_xor_si128(
      _mm_xor_si128(Fold(lane[0], Constants(kBy384)), Fold(lane[1], Constants(kBy256))),
      _mm_xor_si128(Fold(lane[2], Constants(kBy128)), lane[3]));
  const __m128i by128 = Constants(kBy128);
  for (; n >= 16; p += 16, n -= 16) {
    y = _mm_xor_si128(Fold(y, by128), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  }
  alignas(16) uint8_t rest[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(rest), y);
  return Tables(Tables(0, rest, sizeof rest), p, n);
}

bool HasFolding512() {
  static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                          __builtin_cpu_supports("vpclmulqdq");
  return has;
}

bool HasFolding() {
  static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return has;
}
#endif

}  // namespace

bool Crc32Folds() { return Crc32Available(Crc32Kind::kFolding); }

bool Crc32Available(Crc32Kind kind) {
#ifdef SONAREX_CRC_FOLDING
  if (kind == Crc32Kind::kFolding) return HasFolding();
  if (kind == Crc32Kind::kFolding512) return HasFolding() && HasFolding512();
#endif
  return kind == Crc32Kind::kTables;
}

uint32_t Crc32With(Crc32Kind kind, uint32_t crc, std::span<const uint8_t> data) {
  const uint32_t c = ~crc;
#ifdef SONAREX_CRC_FOLDING
  if (kind == Crc32Kind::kFolding512 && data.size() >= 256) {
    return ~Folded512(c, data.data(), data.size());
  }
  if (kind != Crc32Kind::kTables && data.size() >= 64) {
    return ~Folded(c, data.data(), data.size());
  }
#endif
  (void)kind;
  return ~Tables(c, data.data(), data.size());
}

uint32_t Crc32(uint32_t crc, std::span<const uint8_t> data) {
#ifdef SONAREX_CRC_FOLDING
  static const Crc32Kind best = !HasFolding()     ? Crc32Kind::kTables
                                : HasFolding512() ? Crc32Kind::kFolding512
                                                  : Crc32Kind::kFolding;
  return Crc32With(best, crc, data);
#endif
  return Crc32With(Crc32Kind::kTables, crc, data);
}

}  // namespace sonarex::util
