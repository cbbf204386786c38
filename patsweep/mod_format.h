// The MOD file layout and the in-memory module that patsweep cleans.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "file_system.h"

namespace patsweep {

inline constexpr std::size_t kTitleBytes = 20;
inline constexpr std::size_t kSampleHeaderBytes = 30;
inline constexpr int kSampleSlots = 32;  // slot 0 stands for "no sample"
inline constexpr int kStoredSamples = 31;
inline constexpr std::size_t kSongLengthOffset = 950;
inline constexpr std::size_t kRestartOffset = 951;
inline constexpr std::size_t kOrdersOffset = 952;
inline constexpr std::size_t kOrderEntries = 128;
inline constexpr std::size_t kIdOffset = 1080;
inline constexpr std::size_t kIdBytes = 4;
inline constexpr std::size_t kHeaderBytes = 1084;
inline constexpr int kPatternSlots = 64;
inline constexpr int kRows = 64;
inline constexpr int kMaxChannels = 8;
inline constexpr std::size_t kCellBytes = 4;

// Channel count for a format ID, or 0 when the ID is not a supported MOD.
int ChannelsForId(const char id[4]);

// Sample number named by a 4-byte note cell: 0 (none) to 255.
inline int SampleNumber(const std::uint8_t* cell) { return (cell[0] & 0xF0) + (cell[2] >> 4); }

// Bytes one pattern occupies in the file.
inline std::size_t PatternFileBytes(int channels) {
  return static_cast<std::size_t>(channels) * kRows * kCellBytes;
}

// The 30-byte sample header, held byte for byte as in the file.
struct SampleHeader {
  std::array<std::uint8_t, kSampleHeaderBytes> bytes{};

  // Big-endian length in 16-bit words; 0 means the slot holds no sample.
  unsigned LengthWords() const { return (bytes[22] << 8) | bytes[23]; }
  // Clears length, finetune, volume, loop start and loop length; keeps the name.
  void ClearAllButName() { std::fill(bytes.begin() + 22, bytes.end(), std::uint8_t{0}); }
};

struct SampleSlot {
  SampleHeader header;
  bool used = false;
  // Each half holds LengthWords() bytes; both are owned while the length is not 0 and
  // the data has been read. Data left in the file lies at `fileOffset` of the
  // module's open file (ModRecord::dataFile).
  std::unique_ptr<std::uint8_t[]> firstHalf;
  std::unique_ptr<std::uint8_t[]> secondHalf;
  std::uint64_t fileOffset = 0;

  bool InMemory() const { return firstHalf != nullptr; }
};

struct PatternBuffer {
  // 64 rows of room for 8 channels; only channels 0 to channels - 1 are used.
  std::array<std::uint8_t, kRows * kMaxChannels * kCellBytes> cells{};
  bool played = false;

  std::uint8_t* Cell(int row, int channel) {
    return &cells[(static_cast<std::size_t>(row) * kMaxChannels + channel) * kCellBytes];
  }
  const std::uint8_t* Cell(int row, int channel) const {
    return &cells[(static_cast<std::size_t>(row) * kMaxChannels + channel) * kCellBytes];
  }
};

struct ModRecord {
  std::string path;
  // The file it was loaded from; unset for a module loaded from memory.
  FileIdentity source;
  char title[kTitleBytes + 1] = {};
  char id[kIdBytes + 1] = {};
  std::uint8_t songLength = 0;
  // Byte 951 as loaded: many modules keep their restart position there.
  std::uint8_t restart = 0;
  std::uint8_t channels = 0;
  std::array<std::uint8_t, kOrderEntries> orders{};
  // Occupied slots form an unbroken run from slot 0 upward.
  std::array<std::unique_ptr<PatternBuffer>, kPatternSlots> patterns;
  std::array<SampleSlot, kSampleSlots> samples;
  // The file the module was loaded from, open while sample data is left in it.
  OpenFile dataFile;

  // Number of occupied pattern slots from slot 0 up to the first empty one.
  int PatternCount() const;
};

}  // namespace patsweep
