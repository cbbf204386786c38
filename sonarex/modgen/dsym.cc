#include "modgen/dsym.h"

#include <cstdlib>
#include <map>
#include <string>
#include <utility>

#include "modgen/byte_writer.h"

namespace sonarex::modgen {

namespace {

constexpr int kChannels = 4;
constexpr int kRows = 64;
constexpr int kSamples = 63;

// Bits written least significant first, padded to 4 bytes at the end.
class BitWriter {
 public:
  void Put(uint32_t value, int width) {
    buffer_ |= uint64_t{value} << have_;
    have_ += width;
    while (have_ >= 8) {
      bytes_.push_back(static_cast<uint8_t>(buffer_ & 0xFF));
      buffer_ >>= 8;
      have_ -= 8;
    }
  }
  std::vector<uint8_t> Finish() {
    if (have_ > 0) bytes_.push_back(static_cast<uint8_t>(buffer_ & 0xFF));
    while (bytes_.size() % 4 != 0) bytes_.push_back(0);
    return std::move(bytes_);
  }

 private:
  std::vector<uint8_t> bytes_;
  uint64_t buffer_ = 0;
  int have_ = 0;
};

void Put24(ByteWriter& w, uint32_t v) {
  w.U8(v & 0xFF);
  w.U8(v >> 8 & 0xFF);
  w.U8(v >> 16 & 0xFF);
}

// A block of the module: its packing byte and its bytes.
void Block(ByteWriter& w, const std::vector<uint8_t>& bytes, DsymPacking packing) {
  if (packing == DsymPacking::kLzw) {
    w.U8(1);
    w.Bytes(DsymLzw(bytes));
  } else {
    w.U8(0);
    w.Bytes(bytes);
  }
}

std::string SampleName(int s) { return "sample " + std::to_string(s + 1); }

}  // namespace

std::vector<uint8_t> DsymLzw(std::span<const uint8_t> data) {
  constexpr uint32_t kEnd = 257, kDictionary = 1u << 13;
  BitWriter bits;
  std::map<std::pair<uint32_t, uint8_t>, uint32_t> codes;  // (prefix, byte) -> code
  std::vector<uint32_t> lengths(kDictionary, 1);
  // The encoder names each string one code before the decoder learns it;
  // the widths follow the decoder's dictionary, which takes no entry after
  // the last byte.
  uint32_t named = 258;
  uint32_t learned = kEnd;
  int width = 9;
  size_t decoded = 0;
  const auto emit = [&](uint32_t code) {
    bits.Put(code, width);
    decoded += lengths[code];
    if (learned < kDictionary && decoded < data.size()) {
      ++learned;
      if (learned != kDictionary && learned == 1u << width) ++width;
    }
  };
  if (!data.empty()) {
    uint32_t w = data[0];
    for (size_t i = 1; i < data.size(); ++i) {
      const auto found = codes.find({w, data[i]});
      if (found != codes.end()) {
        w = found->second;
        continue;
      }
      if (named < kDictionary) {
        lengths[named] = lengths[w] + 1;
        codes[{w, data[i]}] = named++;
      }
      emit(w);
      w = data[i];
    }
    emit(w);
  }
  bits.Put(kEnd, width);
  return bits.Finish();
}

std::vector<uint8_t> DsymSigmaDelta(std::span<const uint8_t> data, uint8_t longest) {
  std::vector<uint8_t> out = {longest};
  if (data.empty()) return out;
  const uint32_t run_length = longest == 0 ? 1 : longest;
  BitWriter bits;
  int width = 8;
  uint32_t run = run_length;
  uint8_t accumulated = data[0];
  bits.Put(accumulated, width);
  for (size_t i = 1; i < data.size(); ++i) {
    const int delta = static_cast<int8_t>(static_cast<uint8_t>(data[i] - accumulated));
    // The magnitude, then 1 for a step down; no change is a step down by 0,
    // as a 0 code widens the deltas.
    const uint32_t value =
        delta > 0 ? static_cast<uint32_t>(delta) << 1 : static_cast<uint32_t>(-delta) << 1 | 1;
    while (value >> width != 0) {
      bits.Put(0, width);
      ++width;
      run = run_length;
    }
    bits.Put(value, width);
    accumulated = data[i];
    if (value >> (width - 1) != 0) {
      run = run_length;
    } else if (--run == 0) {
      if (width > 1) --width;
      run = run_length;
    }
  }
  const std::vector<uint8_t> stream = bits.Finish();
  out.insert(out.end(), stream.begin(), stream.end());
  return out;
}

std::vector<uint8_t> BuildDsym(const ModuleOptions& o, DsymPacking packing) {
  CheckOptions(o);
  const std::string info = "made by modgen";
  const int tracks = o.patterns * kChannels;
  ByteWriter w;
  w.Text("\x02\x01\x13\x13\x14\x12\x01\x0B", 8);
  w.U8(1);  // version
  w.U8(kChannels);
  w.U16le(static_cast<unsigned>(o.patterns));  // orders
  w.U16le(static_cast<unsigned>(tracks));
  Put24(w, static_cast<uint32_t>(info.size()));
  for (int s = 0; s < kSamples; ++s) {
    if (s >= o.samples) {
      w.U8(0x80);  // no name, no data
      continue;
    }
    w.U8(static_cast<unsigned>(SampleName(s).size()));
    Put24(w, static_cast<uint32_t>(o.sample_length / 2));  // words
  }
  const std::string title = o.title.substr(0, 255);
  w.U8(static_cast<unsigned>(title.size()));
  w.Text(title, title.size());
  w.Fill(8, 0xFF);  // every effect allowed
  // Order p plays tracks 4p to 4p + 3.
  std::vector<uint8_t> orders;
  for (int t = 0; t < tracks; ++t) Put16(orders, static_cast<unsigned>(t));
  Block(w, orders, packing);
  // A cell: the note in bits 0-5, the sample number in bits 6-11, then the
  // effect and its value (none).
  std::vector<uint8_t> cells;
  for (int t = 0; t < tracks; ++t) {
    for (int row = 0; row < kRows; ++row) {
      const int note = GeneratedNote(t / kChannels, row, t % kChannels);
      const int sample = note == 0 ? 0 : t % kChannels % o.samples + 1;
      cells.push_back(static_cast<uint8_t>(note | (sample & 3) << 6));
      cells.push_back(static_cast<uint8_t>(sample >> 2));
      cells.push_back(0);
      cells.push_back(0);
    }
  }
  Block(w, cells, packing);
  for (int s = 0; s < o.samples; ++s) {
    w.Text(SampleName(s), SampleName(s).size());
    Put24(w, 0);                                           // loop start, in words
    Put24(w, static_cast<uint32_t>(o.sample_length / 2));  // loop length
    w.U8(64);                                              // volume
    w.U8(0);                                               // finetune
    switch (packing) {
      case DsymPacking::kStored:
        w.U8(2);  // 8-bit linear
        w.Bytes(Waveform(s, o.sample_length));
        break;
      case DsymPacking::kLzw:
        w.U8(1);  // the deltas, LZW-compressed
        w.Bytes(DsymLzw(Waveform(s, o.sample_length, false, true)));
        break;
      case DsymPacking::kSigmaDelta:
        w.U8(4);  // unsigned 8-bit, sigma-delta packed
        w.Bytes(DsymSigmaDelta(Waveform(s, o.sample_length, true)));
        break;
    }
  }
  Block(w, std::vector<uint8_t>(info.begin(), info.end()), packing);
  return w.bytes;
}

}  // namespace sonarex::modgen
