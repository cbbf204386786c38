#pragma once

#include <cstdint>
#include <vector>

#include "modgen/modgen.h"

namespace sonarex::modgen {

// DigiBooster Pro 2 module of four channels: "DBM0" and the NAME, INFO,
// SONG, INST, PATT and SMPL chunks (one instrument per 8-bit sample).
std::vector<uint8_t> BuildDbm(const ModuleOptions& options);

}  // namespace sonarex::modgen
