#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "modgen/modgen.h"

namespace sonarex::modgen {

// A track module of SoundTracker 2.6 or Ice Tracker, whose ID ("MTN\0" or
// "IT10") is `id`: each pattern of `options` is made of four tracks of its
// own, so the module holds 4 tracks per pattern.
std::vector<uint8_t> BuildTrackModule(const ModuleOptions& options, std::string_view id);

}  // namespace sonarex::modgen
