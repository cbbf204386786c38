#pragma once

#include <cstdint>
#include <vector>

#include "modgen/modgen.h"

namespace sonarex::modgen {

// IMF with "IM10" at offset 60: header with order list, patterns, then one
// instrument per sample, each followed by its sample header ("IS10") and
// signed 8-bit data.
std::vector<uint8_t> BuildImf(const ModuleOptions& options);

}  // namespace sonarex::modgen
