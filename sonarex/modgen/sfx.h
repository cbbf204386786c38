#pragma once

#include <cstdint>
#include <vector>

#include "modgen/modgen.h"

namespace sonarex::modgen {

// SoundFX module: of 15 samples ("SONG" at 60), or with `version2` of 31
// ("SO31" at 124). The format has no title field: `options.title` is not
// stored.
std::vector<uint8_t> BuildSfx(const ModuleOptions& options, bool version2 = false);

}  // namespace sonarex::modgen
