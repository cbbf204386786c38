// Dropping the patterns a song never plays and the samples no played note names.
#pragma once

#include <cstdint>

#include "mod_format.h"

namespace patsweep {

// Drops unplayed patterns (renumbering the rest and the order table) and the data of
// unused samples, in place. Returns the bytes this saves in the file; 0 when nothing
// was dropped.
std::int32_t CleanUpMod(ModRecord& mod);

}  // namespace patsweep
