#include "mod_format.h"

#include <cstring>

namespace patsweep {

namespace {
struct FormatId {
  const char* id;
  int channels;
};
// FLT8 is read as plain 8-channel patterns, like 8CHN.
constexpr FormatId kFormatIds[] = {{"M.K.", 4}, {"FLT4", 4}, {"M!K!", 4},
                                   {"6CHN", 6}, {"FLT8", 8}, {"8CHN", 8}};
}  // namespace

int ChannelsForId(const char id[4]) {
  for (const FormatId& f : kFormatIds) {
    if (std::memcmp(id, f.id, kIdBytes) == 0) return f.channels;
  }
  return 0;
}

int ModRecord::PatternCount() const {
  int n = 0;
  while (n < kPatternSlots && patterns[n]) ++n;
  return n;
}

}  // namespace patsweep
