#include "mod_builder.h"

#include <stdlib.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace patsweep::testing {

namespace {
int ChannelsOf(const std::string& id) {
  if (id == "6CHN") return 6;
  if (id == "8CHN" || id == "FLT8") return 8;
  return 4;
}
void PutBig16(std::uint8_t* at, unsigned v) {
  at[0] = static_cast<std::uint8_t>(v >> 8);
  at[1] = static_cast<std::uint8_t>(v);
}
}  // namespace

ModBuilder::ModBuilder(const std::string& id) : id_(id), channels_(ChannelsOf(id)) {
  id_.resize(4, '\0');
}

ModBuilder& ModBuilder::Title(const std::string& title) {
  title_ = title;
  return *this;
}

ModBuilder& ModBuilder::Song(const std::vector<int>& orders, int songLength) {
  orders_.fill(0);
  for (std::size_t i = 0; i < orders.size() && i < orders_.size(); ++i) {
    orders_[i] = static_cast<std::uint8_t>(orders[i]);
  }
  songLength_ = songLength;
  return *this;
}

ModBuilder& ModBuilder::SongLength(int songLength) {
  songLength_ = songLength;
  return *this;
}

ModBuilder& ModBuilder::Order(int position, int pattern) {
  orders_.at(position) = static_cast<std::uint8_t>(pattern);
  return *this;
}

ModBuilder& ModBuilder::Restart(int value) {
  restart_ = value;
  return *this;
}

ModBuilder& ModBuilder::Sample(int slot, unsigned lengthWords, int volume, unsigned loopStart,
                               unsigned loopLength, int finetune) {
  samples_.at(slot) = SampleInfo{lengthWords, volume, finetune, loopStart, loopLength};
  return *this;
}

ModBuilder& ModBuilder::SampleDataOf(int slot, int like) {
  samples_.at(slot).dataOf = like;
  return *this;
}

std::vector<std::uint8_t>& ModBuilder::PatternData(int pattern) {
  if (patterns_.size() <= static_cast<std::size_t>(pattern)) patterns_.resize(pattern + 1);
  auto& data = patterns_[pattern];
  data.resize(static_cast<std::size_t>(channels_) * 64 * 4);
  return data;
}

ModBuilder& ModBuilder::Note(int pattern, int row, int channel, int sample, int period, int effect,
                             int param) {
  return Cell(pattern, row, channel,
              {static_cast<std::uint8_t>((sample & 0xF0) | ((period >> 8) & 0x0F)),
               static_cast<std::uint8_t>(period),
               static_cast<std::uint8_t>(((sample & 0x0F) << 4) | (effect & 0x0F)),
               static_cast<std::uint8_t>(param)});
}

ModBuilder& ModBuilder::Cell(int pattern, int row, int channel, std::array<std::uint8_t, 4> cell) {
  auto& data = PatternData(pattern);
  std::memcpy(&data.at((static_cast<std::size_t>(row) * channels_ + channel) * 4), cell.data(), 4);
  return *this;
}

ModBuilder& ModBuilder::Trailing(std::size_t bytes) {
  trailing_ = bytes;
  return *this;
}

int ModBuilder::PatternCount() const {
  int highest = 0;
  for (std::uint8_t o : orders_) highest = std::max<int>(highest, o);
  return highest + 1;
}

std::vector<std::uint8_t> ModBuilder::Bytes() const {
  std::vector<std::uint8_t> out(1084);
  std::memcpy(out.data(), title_.data(), std::min<std::size_t>(title_.size(), 20));
  for (int s = 1; s <= 31; ++s) {
    std::uint8_t* h = out.data() + 20 + (s - 1) * 30;
    const std::string name = "sample " + std::to_string(s);
    std::memcpy(h, name.data(), name.size());
    const SampleInfo& info = samples_[s];
    PutBig16(h + 22, info.lengthWords);
    h[24] = static_cast<std::uint8_t>(info.finetune);
    h[25] = static_cast<std::uint8_t>(info.volume);
    PutBig16(h + 26, info.loopStart);
    PutBig16(h + 28, info.loopLength);
  }
  out[950] = static_cast<std::uint8_t>(songLength_);
  out[951] = static_cast<std::uint8_t>(restart_);
  std::memcpy(out.data() + 952, orders_.data(), 128);
  std::memcpy(out.data() + 1080, id_.data(), 4);

  const std::size_t patternBytes = static_cast<std::size_t>(channels_) * 64 * 4;
  for (int p = 0; p < PatternCount(); ++p) {
    if (static_cast<std::size_t>(p) < patterns_.size() && !patterns_[p].empty()) {
      out.insert(out.end(), patterns_[p].begin(), patterns_[p].end());
    } else {
      out.resize(out.size() + patternBytes);
    }
  }
  for (int s = 1; s <= 31; ++s) {
    const int like = samples_[s].dataOf != 0 ? samples_[s].dataOf : s;
    const auto data = SampleData(like, 2 * static_cast<std::size_t>(samples_[s].lengthWords));
    out.insert(out.end(), data.begin(), data.end());
  }
  for (std::size_t i = 0; i < trailing_; ++i) out.push_back(static_cast<std::uint8_t>(0xA5 ^ i));
  return out;
}

std::vector<std::uint8_t> SampleData(int slot, std::size_t bytes) {
  // A wave with a period that depends on the slot, so that samples sound different.
  std::vector<std::uint8_t> data(bytes);
  const double period = 16.0 + 3.0 * slot;
  for (std::size_t i = 0; i < bytes; ++i) {
    data[i] = static_cast<std::uint8_t>(
        static_cast<int>(std::lround(100.0 * std::sin(6.283185307 * i / period))));
  }
  return data;
}

void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "patsweep-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only folders behind; open them up so removal succeeds.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
  }
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

}  // namespace patsweep::testing
