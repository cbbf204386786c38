#pragma once

// The S3M format of Scream Tracker 3: "SCRM" at 44, parapointers (offsets
// in 16-byte paragraphs) to instruments and packed patterns.

#include <array>
#include <cstddef>
#include <cstdint>

#include "formats/format.h"
#include "formats/module_view.h"

namespace sonarex::formats::s3m {

struct Header {
  char title[28];
  uint8_t eof;   // 0x1A
  uint8_t type;  // 16
  uint8_t reserved[2];
  Le16 orders;
  Le16 instruments;
  Le16 patterns;
  Le16 flags;
  Le16 created_with;
  Le16 sample_format;  // 1: signed, 2: unsigned
  char id[4];
  uint8_t global_volume;
  uint8_t speed;
  uint8_t tempo;
  uint8_t master_volume;
  uint8_t ultra_click;
  uint8_t default_pan;  // kPanTable: the channel pans follow the parapointers
  uint8_t reserved2[8];
  Le16 special;
  uint8_t channels[32];
};
static_assert(sizeof(Header) == 96);

struct InstrumentHeader {
  uint8_t type;  // 0 empty, 1 sample, 2-7 AdLib
  char file_name[12];
  uint8_t data_high;  // sample data parapointer, bits 16-23
  Le16 data_low;      // bits 0-15
  Le32 length;
  Le32 loop_start;
  Le32 loop_end;
  uint8_t volume;
  uint8_t reserved;
  uint8_t packing;  // 0 plain, 1 DP30ADPCM (plain in practice), 4 ADPCM
  uint8_t flags;    // 1 loop, 2 stereo, 4 16-bit
  Le32 c2_speed;
  uint8_t reserved2[12];
  char name[28];
  char marker[4];  // "SCRS" or "SCRI"
};
static_assert(sizeof(InstrumentHeader) == 80);

inline constexpr uint8_t kPanTable = 252;

inline constexpr Id kIds[] = {{"SCRM", offsetof(Header, id), "s3m"}};

Check CheckModule(const Id& id, int64_t start, int64_t file_size, const ReadAtFn& read);

inline constexpr Format kFormat = {.type = "S3M",
                                   .extension = ".s3m",
                                   .description = "Scream Tracker 3 module",
                                   .ids = kIds,
                                   .check = CheckModule};

}  // namespace sonarex::formats::s3m
