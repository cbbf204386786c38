#pragma once

#include <cstdint>
#include <vector>

#include "modgen/modgen.h"

namespace sonarex::modgen {

// MT2 of version 2.00 with "MT20" at offset 0: header, order list, no drums,
// a song message in the extra data, unpacked patterns, the 255 instrument
// and 256 sample slots (one instrument per sample), the sample groups and
// delta-coded 8-bit sample data.
std::vector<uint8_t> BuildMt2(const ModuleOptions& options);

}  // namespace sonarex::modgen
