#include "archives/testing/crunched_writer.h"

#include <algorithm>

namespace sonarex::testing {

namespace {

void Be32(Bytes& b, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(v >> shift));
}
void Be16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}
void Le32(Bytes& b, uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) b.push_back(static_cast<uint8_t>(v >> shift));
}
void Le16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void Text(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }

}  // namespace

Bytes PowerPacked(const Bytes& raw) {
  // The bits in the order the decruncher reads them: a 0 (literals), the
  // run's length less one in 2-bit steps (3 goes on), then the bytes from
  // the last to the first, 8 bits each, high bit first.
  std::vector<bool> bits;
  const auto put = [&bits](uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) bits.push_back(((value >> i) & 1) != 0);
  };
  put(0, 1);
  size_t rest = raw.size() - 1;
  for (; rest >= 3; rest -= 3) put(3, 2);
  put(static_cast<uint32_t>(rest), 2);
  for (size_t i = raw.size(); i-- > 0;) put(raw[i], 8);
  // Read from the last word back, each from its low bit up, after the
  // first word's `shift` unused low bits.
  const size_t words = (bits.size() + 31) / 32;
  const size_t shift = words * 32 - bits.size();
  std::vector<uint32_t> word(words, 0);
  for (size_t i = 0; i < bits.size(); ++i) {
    if (bits[i]) word[(shift + i) / 32] |= uint32_t{1} << ((shift + i) % 32);
  }
  Bytes b;
  Text(b, "PP20");
  for (const uint8_t efficiency : {9, 10, 12, 13}) b.push_back(efficiency);
  for (size_t k = words; k-- > 0;) Be32(b, word[k]);
  Be32(b, static_cast<uint32_t>(raw.size()) << 8 | static_cast<uint32_t>(shift));
  return b;
}

Bytes XpkStored(const Bytes& raw, const std::string& type) {
  Bytes b;
  Text(b, "XPKF");
  Be32(b, 0);  // the length after these 8 bytes, below
  Text(b, type);
  Be32(b, static_cast<uint32_t>(raw.size()));
  for (size_t i = 0; i < 16; ++i) b.push_back(i < raw.size() ? raw[i] : 0);
  b.insert(b.end(), 4, 0);  // flags, header checksum, versions
  const auto chunk = [&b](uint8_t kind, const uint8_t* data, size_t n) {
    Bytes h = {kind, 0};
    uint8_t sum[2] = {0, 0};
    for (size_t i = 0; i < n; ++i) sum[i & 1] ^= data[i];
    h.push_back(sum[0]);
    h.push_back(sum[1]);
    Be16(h, static_cast<uint32_t>(n));  // packed
    Be16(h, static_cast<uint32_t>(n));  // raw
    uint8_t check = 0;                  // the header's bytes XOR to 0
    for (const uint8_t v : h) check ^= v;
    h[1] = check;
    b.insert(b.end(), h.begin(), h.end());
    b.insert(b.end(), data, data + n);
    while (b.size() % 4 != 0) b.push_back(0);
  };
  constexpr size_t kChunk = 0x8000;
  for (size_t at = 0; at < raw.size(); at += kChunk) {
    chunk(0, raw.data() + at, std::min(kChunk, raw.size() - at));  // 0: stored
  }
  chunk(15, nullptr, 0);  // 15: the end
  const uint32_t length = static_cast<uint32_t>(b.size() - 8);
  for (int i = 0; i < 4; ++i)
    b[4 + static_cast<size_t>(i)] = static_cast<uint8_t>(length >> (24 - 8 * i));
  uint8_t sum = 0;
  for (size_t i = 0; i < 36; ++i) sum ^= b[i];
  b[33] = sum;
  return b;
}

Bytes MmcmpStored(const Bytes& raw) {
  const auto size = static_cast<uint32_t>(raw.size());
  Bytes b;
  Text(b, "ziRCONia");
  Le16(b, 14);      // the header's size after these 10 bytes
  Le16(b, 0x1310);  // version
  Le16(b, 1);       // blocks
  Le32(b, size);
  Le32(b, 24);  // the block table
  b.push_back(0);
  b.push_back(0);
  Le32(b, 28);  // the one block
  uint32_t sum = 0;
  for (const uint8_t v : raw) {
    sum ^= v;
    sum = sum << 1 | sum >> 31;
  }
  Le32(b, size);  // unpacked
  Le32(b, size);  // packed
  Le32(b, sum);
  Le16(b, 1);  // sub-blocks
  Le16(b, 0);  // flags: stored
  Le16(b, 0);  // table entries
  Le16(b, 0);  // bits
  Le32(b, 0);  // the sub-block: where it goes, and its size
  Le32(b, size);
  b.insert(b.end(), raw.begin(), raw.end());
  return b;
}

}  // namespace sonarex::testing
