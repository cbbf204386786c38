#pragma once

#include <cstdint>
#include <vector>

#include "modgen/modgen.h"

namespace sonarex::modgen {

// UltraTracker module of version 4 ("MAS_UTrack_V004") with four channels:
// header, a one-line song message, sample headers, order list, panning,
// packed tracks using repeat events, then the 8-bit samples.
std::vector<uint8_t> BuildUlt(const ModuleOptions& options);

}  // namespace sonarex::modgen
