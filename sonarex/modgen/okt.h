#pragma once

#include <cstdint>
#include <vector>

#include "modgen/modgen.h"

namespace sonarex::modgen {

// Oktalyzer module of four plain channels: "OKTASONG", then the CMOD, SAMP,
// SPEE, SLEN, PLEN and PATT chunks, a PBOD chunk per pattern and an SBOD
// chunk per sample. The format has no title field: `options.title` is not
// stored.
std::vector<uint8_t> BuildOkt(const ModuleOptions& options);

}  // namespace sonarex::modgen
