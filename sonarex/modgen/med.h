#pragma once

#include <cstdint>
#include <vector>

#include "modgen/modgen.h"

namespace sonarex::modgen {

// MMD0 module (MED), or with `mmd1` an MMD1 one (OctaMED: 4-byte cells and
// a named block info record per block): file header, song, block array and
// 4-track blocks, expansion data holding the song name, sample array and
// 8-bit samples, with the file's size in its header.
std::vector<uint8_t> BuildMed(const ModuleOptions& options, bool mmd1 = false);

}  // namespace sonarex::modgen
