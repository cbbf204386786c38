#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace sonarex {

inline constexpr int kMaxHits = 128;

struct Hit {
  std::string_view type_code;  // "MOD", "STM", "S3M", "669", "MTM" or "FAR"
  int64_t start = 0;           // 0-based offset of the module's first byte; may be negative

  bool operator==(const Hit&) const = default;
};

// The finds of the last scan. Hits are numbered from 1; entry 0 is unused.
struct HitList {
  int16_t counter = 1;  // number of the next free entry
  int64_t finds = 0;    // every find of the scan, also those past the table
  std::array<Hit, kMaxHits + 1> entries{};

  int HitCount() const { return counter - 1; }
};

// The program's hit list, rebuilt by every scan and kept between commands.
HitList& ProgramHitList();

}  // namespace sonarex
