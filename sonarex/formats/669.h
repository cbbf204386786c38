#pragma once

// The 669 format of Composer 669 ("if") and its extended variant ("JN"): a
// three-line song message, 128 orders with their tempos and break rows.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "formats/format.h"
#include "formats/module_view.h"

namespace sonarex::formats::composer669 {

struct Header {
  char id[2];
  char message[108];  // three lines of 36 characters
  uint8_t samples;
  uint8_t patterns;
  uint8_t restart;
  uint8_t orders[128];
  uint8_t tempos[128];
  uint8_t breaks[128];
};
static_assert(sizeof(Header) == 497);

struct SampleHeader {
  char file_name[13];
  Le32 length;
  Le32 loop_start;
  Le32 loop_end;
};
static_assert(sizeof(SampleHeader) == 25);

inline constexpr int kMessageLine = 36;
inline constexpr int kPatternSize = 64 * 8 * 3;  // 64 rows of 8 channels of 3 bytes

inline constexpr Id kIds[] = {
    {"if", offsetof(Header, id), "669t"},
    {std::string_view("if  ", 4), offsetof(Header, id), "669ut"},  // a message of 2 blanks
    {"JN", offsetof(Header, id), "669t"},                                // the extended variant
};

// The ID of Composer 669 itself; the longer one of the same two bytes
// stands for a song message that begins with blanks.
inline constexpr const Id& kComposerId = kIds[0];
inline constexpr const Id& kExtendedId = kIds[2];
inline constexpr size_t kMagicLength = sizeof(Header::id);

Check CheckModule(const Id& id, int64_t start, int64_t file_size, const ReadAtFn& read);
// The fixed header fields among the first bytes of a possible module fit.
bool Plausible(const Id& id, std::span<const uint8_t> head);

inline constexpr Format kFormat = {.type = "669",
                                   .extension = ".669",
                                   .description = "Composer 669 module",
                                   .ids = kIds,
                                   .check = CheckModule,
                                   .plausible = Plausible,
                                   .title_line = kMessageLine};

}  // namespace sonarex::formats::composer669
