#pragma once

#include <cstdint>
#include <vector>

#include "modgen/modgen.h"

namespace sonarex::modgen {

// PSM of the chunk form, "PSM " at offset 0: chunks SDFT, TITL, SONG (with
// its order list), one PBOD per pattern and one DSMP per sample (delta
// 8-bit data).
std::vector<uint8_t> BuildPsm(const ModuleOptions& options);

// PSM of the older form, "PSM" 0xFE at offset 0: header, order list, pan
// table, sample headers and patterns, each after its 4-byte name, then
// unsigned 8-bit sample data.
std::vector<uint8_t> BuildOldPsm(const ModuleOptions& options);

}  // namespace sonarex::modgen
