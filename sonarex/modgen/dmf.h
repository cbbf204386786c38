#pragma once

#include <cstdint>
#include <vector>

#include "modgen/modgen.h"

namespace sonarex::modgen {

// X-Tracker module of version 8 and 4 tracks: the SEQU, PATT, SMPI, SMPD and
// ENDE chunks. Its patterns hold one note a track at their first row, then
// rows left empty.
std::vector<uint8_t> BuildDmf(const ModuleOptions& options);

}  // namespace sonarex::modgen
