#pragma once

#include <cstdint>
#include <vector>

#include "modgen/modgen.h"

namespace sonarex::modgen {

// PolyTracker module of four channels: the 608-byte header with "PTMF" at
// 44, the sample headers, packed patterns at 16-byte paragraphs, then the
// delta-coded 8-bit sample data.
std::vector<uint8_t> BuildPtm(const ModuleOptions& options);

}  // namespace sonarex::modgen
