#pragma once

#include <cstdint>
#include <vector>

#include "modgen/modgen.h"

namespace sonarex::modgen {

// DIGI Booster 1.7 module of 4 channels, its patterns plain or `packed` (a
// mask of the cells of each row, then those cells).
std::vector<uint8_t> BuildDigi(const ModuleOptions& options, bool packed = false);

}  // namespace sonarex::modgen
