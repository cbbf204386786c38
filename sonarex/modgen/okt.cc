/*
 * Assembles an Oktalyzer module by filling a separate writer for each chunk body and appending it
 * to the main writer under its tag. The options are checked before any byte is written. Patterns
 * and sample data carry no index of their own here, so PBOD and SBOD chunks have to follow in the
 * order that PATT and SAMP number them.
 */
#include "modgen/okt.h"

#include <string>

#include "modgen/byte_writer.h"

namespace sonarex::modgen {

std::vector<uint8_t> BuildOkt(const ModuleOptions& o) {
  CheckOptions(o);
  constexpr int kChannels = 4;
  constexpr int kRows = 64;
  ByteWriter w;
  w.Text("OKTASONG", 8);
  ByteWriter cmod;
  for (int c = 0; c < 4; ++c) cmod.U16be(0);  // one channel each, no pairs
  Chunk(w, "CMOD", cmod, Order::kBig);
  ByteWriter samp;
  // The table has 36 slots of 32 bytes whatever the sample count; unused ones have no name and
  // zero length.
  for (int s = 0; s < 36; ++s) {
    const bool used = s < o.samples;
    samp.Text(used ? "sample " + std::to_string(s + 1) : "", 20);
    samp.U32be(used ? static_cast<uint32_t>(o.sample_length) : 0);
    samp.U16be(0);
    // The loop length counts 2-byte words, so 1024 bytes give 512.
    samp.U16be(used ? static_cast<unsigned>(o.sample_length / 2) : 0);
    samp.U16be(used ? 64 : 0);
    samp.U16be(1);  // 8-bit, for the plain channels
  }
  Chunk(w, "SAMP", samp, Order::kBig);
  ByteWriter spee;
  spee.U16be(6);
  Chunk(w, "SPEE", spee, Order::kBig);
  ByteWriter slen;
  slen.U16be(static_cast<unsigned>(o.patterns));
  Chunk(w, "SLEN", slen, Order::kBig);
  ByteWriter plen;
  plen.U16be(static_cast<unsigned>(o.patterns));
  Chunk(w, "PLEN", plen, Order::kBig);
  ByteWriter patt;
  for (int i = 0; i < 128; ++i) patt.U8(i < o.patterns ? static_cast<unsigned>(i) : 0);
  Chunk(w, "PATT", patt, Order::kBig);
  for (int p = 0; p < o.patterns; ++p) {
    ByteWriter pbod;
    pbod.U16be(kRows);
    for (int row = 0; row < kRows; ++row) {
      for (int c = 0; c < kChannels; ++c) {
        // Channels 2 and 3 stay silent. A note of 0 means an empty cell, which still takes 4
        // bytes, so a pattern body is 2 + 64 * 4 * 4 = 1026 bytes.
        const int note = c < 2 ? GeneratedNote(p, row, c) : 0;
        pbod.U8(static_cast<unsigned>(note));
        // Sample numbers count from 0 here; with a single sample both playing channels use 0.
        pbod.U8(note != 0 ? static_cast<unsigned>(c % o.samples) : 0);
        pbod.U8(0);
        pbod.U8(0);
      }
    }
    Chunk(w, "PBOD", pbod, Order::kBig);
  }
  for (int s = 0; s < o.samples; ++s) {
    ByteWriter sbod;
    sbod.Bytes(Waveform(s, o.sample_length));
    Chunk(w, "SBOD", sbod, Order::kBig);
  }
  return w.bytes;
}

}  // namespace sonarex::modgen
