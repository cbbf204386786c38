#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "modgen/modgen.h"

namespace sonarex::modgen {

// How a Digital Symphony module's parts are stored.
enum class DsymPacking {
  kStored,      // every part as it is, the samples 8-bit linear
  kLzw,         // the order list, tracks and info text LZW-compressed, the samples' deltas too
  kSigmaDelta,  // the parts as they are, the samples sigma-delta packed
};

// Digital Symphony module of 4 channels, a track for each channel of each
// pattern, the samples looped over their whole length and an info text.
std::vector<uint8_t> BuildDsym(const ModuleOptions& options,
                               DsymPacking packing = DsymPacking::kStored);

// `data` LZW-compressed as the format stores it: codes of 9 to 13 bits,
// least significant bit first, the end code, padded to 4 bytes.
std::vector<uint8_t> DsymLzw(std::span<const uint8_t> data);

// `data`, unsigned 8-bit samples, sigma-delta packed with runs of at most
// `longest` narrow deltas before the width shrinks: the run byte, the bit
// stream, padded to 4 bytes.
std::vector<uint8_t> DsymSigmaDelta(std::span<const uint8_t> data, uint8_t longest = 8);

}  // namespace sonarex::modgen
