#pragma once

#include <cstdint>
#include <vector>

#include "modgen/modgen.h"

namespace sonarex::modgen {

// STMIK module of 4 channels as the converter's fixed version writes it:
// 0x1A in the header's pattern size and packed patterns without a size word.
// With `size_words`, as its first version: the first pattern's size in the
// header and a size word before each pattern.
std::vector<uint8_t> BuildStx(const ModuleOptions& options, bool size_words = false);

}  // namespace sonarex::modgen
