#pragma once

#include <cstdint>
#include <vector>

#include "modgen/modgen.h"

namespace sonarex::modgen {

// Extreme's Tracker 1.x module ("Extreme") of 4 channels: the header, the
// sample headers, the names, a description, the orders, the patterns and
// the samples' data, none packed.
std::vector<uint8_t> BuildExtremeAms(const ModuleOptions& options);

// Velvet Studio 2.2 module ("AMShdr" + 0x1A): an instrument of one sample
// for each sample, the composer's and channels' names, a description, the
// orders, patterns of 64 rows and the samples' data, none packed.
std::vector<uint8_t> BuildVelvetAms(const ModuleOptions& options);

}  // namespace sonarex::modgen
