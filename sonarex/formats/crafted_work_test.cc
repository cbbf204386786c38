// Made-up headers whose parts overlap or repeat: each check's reads stay
// about linear in the file, however the header's counts multiply.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "formats/registry.h"

namespace sonarex::formats {
namespace {

using Bytes = std::vector<uint8_t>;

void Put16le(Bytes& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32le(Bytes& b, size_t at, uint32_t v) {
  Put16le(b, at, v & 0xFFFF);
  Put16le(b, at + 2, v >> 16);
}
void Put16be(Bytes& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v >> 8);
  b[at + 1] = static_cast<uint8_t>(v);
}
void Put32be(Bytes& b, size_t at, uint32_t v) {
  Put16be(b, at, v >> 16);
  Put16be(b, at + 2, v & 0xFFFF);
}
void PutText(Bytes& b, size_t at, const char* text) { std::memcpy(&b[at], text, strlen(text)); }

// IT: samples whose compressed data start 2 bytes apart over zeros, so that
// each one's walk of up to 16384 blocks per channel covers the others'.
Bytes OverlappingCompressedSamples(unsigned samples) {
  const size_t headers = 192 + 4 * size_t{samples};
  const size_t data = headers + 80 * size_t{samples};
  Bytes b(data + 2 * samples + 65536, 0);
  PutText(b, 0, "IMPM");
  Put16le(b, 36, samples);
  Put16le(b, 40, 0x0214);
  for (unsigned i = 0; i < samples; ++i) {
    const size_t at = headers + 80 * size_t{i};
    Put32le(b, 192 + 4 * size_t{i}, static_cast<uint32_t>(at));
    PutText(b, at, "IMPS");
    b[at + 18] = 0x0F;  // data, 16-bit, stereo, compressed
    Put32le(b, at + 48, 0x10000000);
    Put32le(b, at + 72, static_cast<uint32_t>(data + 2 * i));
  }
  return b;
}

// MED (MMD1): block pointers that all name one block, whose command page
// table holds `pages` pointers.
Bytes SharedBlock(unsigned blocks, unsigned pages) {
  const size_t array = 840, block = array + 4 * size_t{blocks}, info = block + 8, table = info + 36;
  Bytes b(table + 2 + 4 * size_t{pages} + 64, 0);
  PutText(b, 0, "MMD1");
  Put32be(b, 8, 52);  // the song
  Put32be(b, 16, static_cast<uint32_t>(array));
  Put16be(b, 52 + 504, blocks);
  for (unsigned i = 0; i < blocks; ++i)
    Put32be(b, array + 4 * size_t{i}, static_cast<uint32_t>(block));
  Put16be(b, block, 1);  // one track of one row
  Put32be(b, block + 4, static_cast<uint32_t>(info));
  Put32be(b, info + 12, static_cast<uint32_t>(table));
  Put16be(b, table, pages);
  for (unsigned p = 0; p < pages; ++p) Put32be(b, table + 2 + 4 * size_t{p}, 52);
  return b;
}

// MED (MMD1): distinct blocks whose page tables start 4 bytes apart, each
// counting 65535 pages.
Bytes OverlappingPageTables(unsigned blocks) {
  const size_t array = 840, block = array + 4 * size_t{blocks}, info = block + 8 * size_t{blocks},
               tables = info + 36 * size_t{blocks};
  Bytes b(tables + 4 * (size_t{blocks} + 65536), 0);
  PutText(b, 0, "MMD1");
  Put32be(b, 8, 52);
  Put32be(b, 16, static_cast<uint32_t>(array));
  Put16be(b, 52 + 504, blocks);
  for (unsigned i = 0; i < blocks; ++i) {
    const size_t at = block + 8 * size_t{i}, info_at = info + 36 * size_t{i};
    Put32be(b, array + 4 * size_t{i}, static_cast<uint32_t>(at));
    Put16be(b, at, 1);
    Put32be(b, at + 4, static_cast<uint32_t>(info_at));
    Put32be(b, info_at + 12, static_cast<uint32_t>(tables + 4 * size_t{i}));
  }
  for (size_t at = tables; at + 4 <= b.size(); at += 4) Put32be(b, at, 0xFFFF0034);
  return b;
}

// MDL: a PA chunk whose length field claims 4 GiB, in a file of 8 MiB.
Bytes HugePatternChunk() {
  Bytes b(8 << 20, 0);
  PutText(b, 0, "DMDL");
  b[4] = 0x11;
  PutText(b, 5, "IN");
  Put32le(b, 7, 91);
  PutText(b, 5 + 6 + 91, "PA");
  Put32le(b, 5 + 6 + 91 + 2, 0xFFFFFFF0);
  return b;
}

struct Case {
  const char* what;
  const Format& format;
  Bytes file;
  int64_t max_reads;
  int64_t max_bytes = -1;  // twice the file when -1
};

TEST(CraftedHeaders, ChecksReadAboutLinearlyInTheFile) {
  const Case cases[] = {
      {"IT compressed samples", It(), OverlappingCompressedSamples(300), 2000},
      {"MED shared block", Med(), SharedBlock(2000, 2000), 100},
      {"MED overlapping page tables", Med(), OverlappingPageTables(300), 5000},
      {"MDL huge PA chunk", Mdl(), HugePatternChunk(), 100, 1 << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int64_t reads = 0, bytes = 0;
    const ReadAtFn read = [&](int64_t offset, std::span<uint8_t> out) {
      ++reads;
      bytes += static_cast<int64_t>(out.size());
      for (size_t i = 0; i < out.size(); ++i) {
        const uint64_t at = static_cast<uint64_t>(offset) + i;
        out[i] = at < c.file.size() ? c.file[at] : 0;
      }
      return true;
    };
    c.format.check(c.format.ids[0], 0, static_cast<int64_t>(c.file.size()), read);
    EXPECT_LE(reads, c.max_reads);
    EXPECT_LE(bytes, c.max_bytes >= 0 ? c.max_bytes : 2 * static_cast<int64_t>(c.file.size()));
  }
}

}  // namespace
}  // namespace sonarex::formats
