#include "formats/protracker.h"

#include <algorithm>

#include "formats/mod.h"

namespace sonarex::formats::protracker {

namespace {

constexpr size_t kHeaderSize = sizeof(mod::Header);
constexpr size_t kPatternSize = kRows * kChannels * 4;

}  // namespace

uint16_t PeriodOf(int note) {
  return note >= 1 && note <= 36 ? mod::kPeriods[note - 1] : 0;
}

int NoteOf(unsigned period) {
  const auto* at = std::find(std::begin(mod::kPeriods), std::end(mod::kPeriods), period);
  return at == std::end(mod::kPeriods) ? 0 : static_cast<int>(at - std::begin(mod::kPeriods)) + 1;
}

Cell ReadCell(const uint8_t* b) {
  Cell c;
  c.note = static_cast<uint8_t>(NoteOf((b[0] & 0x0Fu) << 8 | b[1]));
  c.sample = static_cast<uint8_t>((b[0] & 0xF0) | b[2] >> 4);
  c.effect = b[2] & 0x0F;
  c.param = b[3];
  return c;
}

void WriteCell(const Cell& c, uint8_t* b) {
  const uint16_t period = PeriodOf(c.note);
  b[0] = static_cast<uint8_t>((c.sample & 0xF0) | period >> 8);
  b[1] = static_cast<uint8_t>(period & 0xFF);
  b[2] = static_cast<uint8_t>((c.sample & 0x0F) << 4 | (c.effect & 0x0F));
  b[3] = c.param;
}

std::string SampleFault(int s, unsigned words, unsigned finetune, unsigned volume,
                        unsigned loop_start, unsigned loop_words) {
  if (finetune > 15) return Say("sample %d finetune %u (0-15)", s + 1, finetune);
  if (volume > 64) return Say("sample %d volume %u (0-64)", s + 1, volume);
  if (words > 0 && loop_start + loop_words > words + 1) {
    return Say("sample %d loop end %u past its length %u words", s + 1, loop_start + loop_words,
               words);
  }
  return {};
}

std::string OrdersFault(unsigned song_length, const uint8_t* orders, int count, int patterns) {
  if (song_length < 1 || song_length > 128) return Say("song length %u (1-128)", song_length);
  for (int i = 0; i < count; ++i) {
    if (orders[i] >= patterns) return Say("order %d pattern %d (0-%d)", i, orders[i], patterns - 1);
  }
  return {};
}

std::string CellFault(const uint8_t* b) {
  const unsigned period = (b[0] & 0x0Fu) << 8 | b[1];
  if (period != 0 && NoteOf(period) == 0) {
    return Say("cell %02x%02x%02x%02x (a period of the table or none)", b[0], b[1], b[2], b[3]);
  }
  return {};
}

bool Write(const Song& song, std::vector<uint8_t>* out, std::string* reason) {
  if (song.orders.empty() || song.orders.size() > 128) {
    *reason = Say("%zu orders (1-128)", song.orders.size());
    return false;
  }
  const int highest = *std::max_element(song.orders.begin(), song.orders.end());
  if (highest >= static_cast<int>(song.patterns.size())) {
    *reason = Say("order pattern %d of %zu", highest, song.patterns.size());
    return false;
  }
  std::vector<uint8_t>& m = *out;
  m.assign(kHeaderSize, 0);
  std::copy_n(song.title.begin(), std::min<size_t>(20, song.title.size()), m.begin());
  for (int s = 0; s < kSamples; ++s) {
    const Sample& sample = song.samples[static_cast<size_t>(s)];
    if (sample.data.size() % 2 != 0 || sample.data.size() > 2 * 0xFFFFu) {
      *reason = Say("sample %d of %zu bytes", s + 1, sample.data.size());
      return false;
    }
    uint8_t* h = &m[20 + 30 * static_cast<size_t>(s)];
    std::copy_n(sample.name.begin(), std::min<size_t>(22, sample.name.size()), h);
    const auto words = static_cast<unsigned>(sample.data.size() / 2);
    h[22] = static_cast<uint8_t>(words >> 8);
    h[23] = static_cast<uint8_t>(words & 0xFF);
    h[24] = sample.finetune & 0x0F;
    h[25] = sample.volume;
    h[26] = static_cast<uint8_t>(sample.loop_start >> 8 & 0xFF);
    h[27] = static_cast<uint8_t>(sample.loop_start & 0xFF);
    h[28] = static_cast<uint8_t>(sample.loop_words >> 8 & 0xFF);
    h[29] = static_cast<uint8_t>(sample.loop_words & 0xFF);
  }
  m[950] = static_cast<uint8_t>(song.orders.size());
  m[951] = song.restart;
  std::copy(song.orders.begin(), song.orders.end(), m.begin() + 952);
  const char* id = highest >= 64 ? "M!K!" : "M.K.";
  std::copy_n(id, 4, m.begin() + mod::kIdOffset);
  for (int p = 0; p <= highest; ++p) {
    const size_t at = m.size();
    m.resize(at + kPatternSize);
    for (int row = 0; row < kRows; ++row) {
      for (int c = 0; c < kChannels; ++c) {
        WriteCell(song.patterns[static_cast<size_t>(p)][static_cast<size_t>(row)]
                               [static_cast<size_t>(c)],
                  &m[at + static_cast<size_t>((row * kChannels + c) * 4)]);
      }
    }
  }
  for (const Sample& sample : song.samples) m.insert(m.end(), sample.data.begin(), sample.data.end());
  return true;
}

bool Read(std::span<const uint8_t> bytes, Song* song) {
  if (bytes.size() < kHeaderSize) return false;
  const std::string_view id(reinterpret_cast<const char*>(&bytes[mod::kIdOffset]), 4);
  if (id != "M.K." && id != "M!K!") return false;
  Song s;
  const auto text = [&](size_t at, size_t n) {
    std::string t(reinterpret_cast<const char*>(&bytes[at]), n);
    return t.substr(0, t.find('\0'));
  };
  s.title = text(0, 20);
  const int length = bytes[950];
  if (length < 1 || length > 128) return false;
  s.orders.assign(bytes.begin() + 952, bytes.begin() + 952 + length);
  s.restart = bytes[951];
  const int highest = *std::max_element(bytes.begin() + 952, bytes.begin() + 952 + 128);
  size_t at = kHeaderSize;
  for (int p = 0; p <= highest; ++p) {
    if (at + kPatternSize > bytes.size()) return false;
    Pattern pattern;
    for (int row = 0; row < kRows; ++row) {
      for (int c = 0; c < kChannels; ++c) {
        pattern[static_cast<size_t>(row)][static_cast<size_t>(c)] =
            ReadCell(&bytes[at + static_cast<size_t>((row * kChannels + c) * 4)]);
      }
    }
    s.patterns.push_back(pattern);
    at += kPatternSize;
  }
  for (int i = 0; i < kSamples; ++i) {
    const uint8_t* h = &bytes[20 + 30 * static_cast<size_t>(i)];
    Sample& sample = s.samples[static_cast<size_t>(i)];
    sample.name = text(20 + 30 * static_cast<size_t>(i), 22);
    const size_t n = 2 * (size_t{h[22]} << 8 | h[23]);
    sample.finetune = h[24] & 0x0F;
    sample.volume = h[25];
    sample.loop_start = uint32_t{h[26]} << 8 | h[27];
    sample.loop_words = uint32_t{h[28]} << 8 | h[29];
    if (at + n > bytes.size()) return false;
    sample.data.assign(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + n));
    at += n;
  }
  *song = std::move(s);
  return true;
}

}  // namespace sonarex::formats::protracker
