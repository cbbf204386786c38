#pragma once

// The FAR format of Farandole Composer: a song text, 256 orders, patterns of
// 16 channels, and a sample map with a header before each sample's data.

#include <array>
#include <cstddef>
#include <cstdint>

#include "formats/format.h"
#include "formats/module_view.h"

namespace sonarex::formats::far {

struct Header {
  char id[4];
  char title[40];
  uint8_t eof[3];  // 0x0D 0x0A 0x1A
  Le16 header_length;
  uint8_t version;  // 0x10: 1.0
  uint8_t channel_on[16];
  uint8_t editor[10];
  uint8_t pans[16];
  uint8_t editor2[4];
  Le16 text_length;
};
static_assert(sizeof(Header) == 98);

// After the song text.
struct OrderSection {
  uint8_t orders[256];
  uint8_t patterns;
  uint8_t song_length;
  uint8_t restart;
  Le16 pattern_sizes[256];
};
static_assert(sizeof(OrderSection) == 256 + 3 + 2 * 256);

struct SampleHeader {
  char name[32];
  Le32 length;
  uint8_t finetune;
  uint8_t volume;
  Le32 loop_start;
  Le32 loop_end;
  uint8_t type;  // 0 8-bit, 1 16-bit
  uint8_t loop;  // bit 3: looped; bit 2 written too, no meaning
};
static_assert(sizeof(SampleHeader) == 48);

inline constexpr Id kIds[] = {{std::string_view("FAR\xFE", 4), offsetof(Header, id), "far"}};

Check CheckModule(const Id& id, int64_t start, int64_t file_size, const ReadAtFn& read);

inline constexpr Format kFormat = {.type = "FAR",
                                   .extension = ".far",
                                   .description = "Farandole Composer module",
                                   .ids = kIds,
                                   .check = CheckModule};

}  // namespace sonarex::formats::far
