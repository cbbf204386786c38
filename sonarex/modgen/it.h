#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "modgen/modgen.h"

namespace sonarex::modgen {

struct ItOptions {
  bool compressed = false;   // samples packed in compressed blocks
  bool sixteen_bit = false;  // 16-bit samples of sample_length frames
  bool stereo = false;       // stereo samples: the left channel's data, then the right's
  std::string message = {};  // song message, stored after the header's tables
  bool extensions = false;   // extension blocks after the last sample's data
};

// IT with "IMPM" at 0 in instrument mode: 4 channels, one instrument per
// sample, the instruments, sample headers and patterns after the header's
// tables and the sample data at the end.
std::vector<uint8_t> BuildIt(const ModuleOptions& options, const ItOptions& it = {});

}  // namespace sonarex::modgen
