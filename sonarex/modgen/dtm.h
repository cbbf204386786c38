#pragma once

#include <cstdint>
#include <vector>

#include "modgen/modgen.h"

namespace sonarex::modgen {

// Digital Tracker module of 4 channels whose patterns hold a MOD's 4-byte
// cells: the D.T., S.Q., PATT and INST chunks, a DAPT per pattern and a DAIT
// per sample.
std::vector<uint8_t> BuildDtm(const ModuleOptions& options);

}  // namespace sonarex::modgen
