#pragma once

#include <cstdint>
#include <vector>

#include "modgen/modgen.h"

namespace sonarex::modgen {

// GDM with "GDM" 0xFE at offset 0 and "GMFS" at 71, converted from an S3M:
// header, order list, sample headers, patterns and unsigned 8-bit sample
// data, in that order, with nothing after the last sample.
std::vector<uint8_t> BuildGdm(const ModuleOptions& options);

}  // namespace sonarex::modgen
