#include "modgen/dtm.h"

#include <string>

#include "modgen/byte_writer.h"

namespace sonarex::modgen {

namespace {

constexpr int kChannels = 4;
constexpr int kRows = 64;

}  // namespace

std::vector<uint8_t> BuildDtm(const ModuleOptions& o) {
  CheckOptions(o);
  ByteWriter w;
  ByteWriter dt;
  dt.U16be(0);  // a module
  dt.U8(0xFF);  // stereo
  dt.U8(8);     // 8-bit
  dt.U16be(0);
  dt.U16be(6);    // speed
  dt.U16be(125);  // tempo
  dt.U32be(0);    // no forced sample rate
  dt.Text(o.title, o.title.size() + 1);
  Chunk(w, "D.T.", dt, Order::kBig);
  ByteWriter sq;
  sq.U16be(static_cast<unsigned>(o.patterns));
  sq.U16be(0);
  sq.U32be(0);
  for (int i = 0; i < 128; ++i) sq.U8(i < o.patterns ? static_cast<unsigned>(i) : 0);
  Chunk(w, "S.Q.", sq, Order::kBig);
  ByteWriter patt;
  patt.U16be(kChannels);
  patt.U16be(static_cast<unsigned>(o.patterns));
  patt.U32be(0);  // cells as a MOD's
  Chunk(w, "PATT", patt, Order::kBig);
  ByteWriter inst;
  inst.U16be(static_cast<unsigned>(o.samples));
  for (int s = 0; s < o.samples; ++s) {
    inst.U32be(0);
    inst.U32be(static_cast<uint32_t>(o.sample_length));
    inst.U8(0);   // finetune
    inst.U8(64);  // volume
    inst.U32be(0);
    inst.U32be(static_cast<uint32_t>(o.sample_length));  // loop length
    inst.Text("sample " + std::to_string(s + 1), 22);
    inst.U8(0);  // mono
    inst.U8(8);  // 8-bit
    inst.U16be(0);
    inst.U32be(8363);
    inst.U16be(0);  // 50 bytes a sample
  }
  Chunk(w, "INST", inst, Order::kBig);
  for (int p = 0; p < o.patterns; ++p) {
    ByteWriter dapt;
    dapt.U32be(0);
    dapt.U16be(static_cast<unsigned>(p));
    dapt.U16be(kRows);
    for (int row = 0; row < kRows; ++row) {
      for (int c = 0; c < kChannels; ++c) {
        AmigaCell(dapt, c < 2 ? GeneratedNote(p, row, c) : 0, c % o.samples + 1);
      }
    }
    Chunk(w, "DAPT", dapt, Order::kBig);
  }
  for (int s = 0; s < o.samples; ++s) {
    ByteWriter dait;
    dait.U16be(static_cast<unsigned>(s));
    dait.Bytes(Waveform(s, o.sample_length));
    Chunk(w, "DAIT", dait, Order::kBig);
  }
  return w.bytes;
}

}  // namespace sonarex::modgen
