#pragma once

#include <cstdint>
#include <vector>

#include "modgen/modgen.h"

namespace sonarex::modgen {

// Digitrakker 3 module (version 0x11) of four channels: "DMDL", then the IN,
// PA, TR, IS and SA chunks (patterns of tracks, 8-bit samples without
// instruments).
std::vector<uint8_t> BuildMdl(const ModuleOptions& options);

}  // namespace sonarex::modgen
