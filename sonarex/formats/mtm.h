#pragma once

// The MTM format of MultiTracker: tracks of 3-byte cells that patterns
// combine, one per channel.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "formats/format.h"
#include "formats/module_view.h"

namespace sonarex::formats::mtm {

struct Header {
  char id[3];
  uint8_t version;  // 0x10: 1.0
  char title[20];
  Le16 tracks;
  uint8_t last_pattern;
  uint8_t last_order;
  Le16 comment_length;
  uint8_t samples;
  uint8_t attribute;
  uint8_t rows;  // per track
  uint8_t channels;
  uint8_t pans[32];
};
static_assert(sizeof(Header) == 66);

struct SampleHeader {
  char name[22];
  Le32 length;
  Le32 loop_start;
  Le32 loop_end;
  uint8_t finetune;
  uint8_t volume;
  uint8_t attribute;
};
static_assert(sizeof(SampleHeader) == 37);

inline constexpr Id kIds[] = {{"MTM", offsetof(Header, id), "mtm"}};

Check CheckModule(const Id& id, int64_t start, int64_t file_size, const ReadAtFn& read);
// The fixed header fields among the first bytes of a possible module fit.
bool Plausible(const Id& id, std::span<const uint8_t> head);

inline constexpr Format kFormat = {.type = "MTM",
                                   .extension = ".mtm",
                                   .description = "MultiTracker module",
                                   .ids = kIds,
                                   .check = CheckModule,
                                   .plausible = Plausible};

}  // namespace sonarex::formats::mtm
