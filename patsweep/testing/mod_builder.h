// Small MOD files built in code, for the tests, the fuzzer seeds and the benchmark.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace patsweep::testing {

class ModBuilder {
 public:
  // An empty song of length 1 playing pattern 0.
  explicit ModBuilder(const std::string& id = "M.K.");

  ModBuilder& Title(const std::string& title);
  // Order entries from position 0; every other entry is 0.
  ModBuilder& Song(const std::vector<int>& orders, int songLength);
  ModBuilder& SongLength(int songLength);
  ModBuilder& Order(int position, int pattern);
  ModBuilder& Restart(int value);
  // A sample of `lengthWords` words with generated data (a different wave per slot).
  ModBuilder& Sample(int slot, unsigned lengthWords, int volume = 64, unsigned loopStart = 0,
                     unsigned loopLength = 1, int finetune = 0);
  // Sample `slot` gets the data that sample `like` would have.
  ModBuilder& SampleDataOf(int slot, int like);
  ModBuilder& Note(int pattern, int row, int channel, int sample, int period = 428, int effect = 0,
                   int param = 0);
  // Raw bytes of one note cell.
  ModBuilder& Cell(int pattern, int row, int channel, std::array<std::uint8_t, 4> cell);
  ModBuilder& Trailing(std::size_t bytes);

  int Channels() const { return channels_; }
  // Patterns stored: one more than the highest order entry.
  int PatternCount() const;
  std::vector<std::uint8_t> Bytes() const;

 private:
  std::string id_;
  int channels_;
  std::string title_ = "test song";
  int songLength_ = 1;
  int restart_ = 127;
  std::array<std::uint8_t, 128> orders_{};
  struct SampleInfo {
    unsigned lengthWords = 0;
    int volume = 0, finetune = 0;
    unsigned loopStart = 0, loopLength = 0;
    int dataOf = 0;  // the slot whose generated data it holds; 0 for its own
  };
  std::array<SampleInfo, 32> samples_{};
  // Cells by pattern, row-major with `channels_` cells per row.
  std::vector<std::vector<std::uint8_t>> patterns_;
  std::size_t trailing_ = 0;

  std::vector<std::uint8_t>& PatternData(int pattern);
};

// The generated data of sample `slot`, `bytes` long.
std::vector<std::uint8_t> SampleData(int slot, std::size_t bytes);

// Writes `bytes` to `path`; throws on failure.
void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes);
// The whole file; throws when it cannot be read.
std::vector<std::uint8_t> ReadFile(const std::string& path);

// A fresh folder under the system's temporary directory, removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace patsweep::testing
