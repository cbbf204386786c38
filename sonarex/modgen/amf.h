#pragma once

#include <cstdint>
#include <vector>

#include "modgen/modgen.h"

namespace sonarex::modgen {

// DSMI AMF of format version 14 with "AMF" and the version byte at offset 0:
// header, channel pannings, order table with its track numbers, sample
// headers, track map, tracks and unsigned 8-bit sample data.
std::vector<uint8_t> BuildAmf(const ModuleOptions& options);

// ASYLUM Music Format module of 8 channels, "ASYLUM Music Format V1.0" at
// offset 0. The format has no title field: the title is not stored.
std::vector<uint8_t> BuildAsylumAmf(const ModuleOptions& options);

}  // namespace sonarex::modgen
