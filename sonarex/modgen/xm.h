#pragma once

#include <cstdint>
#include <vector>

#include "modgen/modgen.h"

namespace sonarex::modgen {

struct XmOptions {
  uint16_t version = 0x0104;  // 0x0104, or 0x0103 / 0x0102 with the old layout
  bool sixteen_bit = false;   // 16-bit samples (sample_length bytes each)
  bool extensions = false;    // a song message, pattern names and extension blocks at the end
};

// XM with "Extended Module: " at 0 and 0x1A at 37: 4 channels, one
// instrument per sample with one looped, delta-coded sample each. Version
// 0x0104 stores the patterns before the instruments and each instrument's
// sample data after its sample headers; the old versions store the
// instruments first, then the patterns, then all sample data.
std::vector<uint8_t> BuildXm(const ModuleOptions& options, const XmOptions& xm = {});

}  // namespace sonarex::modgen
