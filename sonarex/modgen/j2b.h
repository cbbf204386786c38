#pragma once

#include <cstdint>
#include <vector>

#include "modgen/modgen.h"

namespace sonarex::modgen {

// J2B with "MUSE" and 0xDEADBEAF at offset 0: its header, then a RIFF AM
// module (INIT, ORDR, one PATT per pattern, one AI instrument with one AS
// sample per sample) as a zlib stream of stored blocks.
std::vector<uint8_t> BuildJ2b(const ModuleOptions& options);

// The RIFF AM module inside.
std::vector<uint8_t> BuildRiffAm(const ModuleOptions& options);

}  // namespace sonarex::modgen
