#pragma once

#include <string>
#include <vector>

#include "modgen/modgen.h"

namespace sonarex::testing {

// GAME.DAT of the typical run: a MOD titled "Cavern Theme" whose "M.K." lies
// in the third 32000-byte block, among zero bytes.
inline constexpr int kGameModStart = 66000;

inline std::string GameModule() {
  const std::vector<uint8_t> mod = modgen::BuildMod({.title = "Cavern Theme"}, "M.K.");
  return std::string(mod.begin(), mod.end());
}

inline std::string GameData() {
  std::string bytes(kGameModStart, '\0');
  bytes += GameModule();
  bytes.append(30000, '\0');
  return bytes;
}

}  // namespace sonarex::testing
