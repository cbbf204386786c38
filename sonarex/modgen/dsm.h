#pragma once

#include <cstdint>
#include <vector>

#include "modgen/modgen.h"

namespace sonarex::modgen {

// DSIK module of four channels in the RIFF form ("RIFF", length, "DSMF"), or
// with `old_form` in the older form ("DSMF", "RIFF", length, "DSMF"): the SONG
// chunk, an INST chunk per 8-bit sample and a PATT chunk per pattern.
std::vector<uint8_t> BuildDsm(const ModuleOptions& options, bool old_form = false);

}  // namespace sonarex::modgen
