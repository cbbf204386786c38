#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace sonarex::cli {

// What a module player makes of a module.
struct ModuleInfo {
  bool loaded = false;  // false: the player cannot load it; the rest is unset
  double duration_seconds = 0;
  int channels = 0;
  std::string tracker;  // the program that wrote it, as the player names it; may be empty
};

// The largest module handed to the player: past it a module counts as one
// it cannot load, so that a bogus length cannot make the run take gigabytes.
inline constexpr int64_t kMaxInfoBytes = int64_t{256} << 20;

// Whether libopenmpt can be loaded; when not, `*error` says why.
bool InfoAvailable(std::string* error);

// Loads the module's bytes in libopenmpt (not loaded when the library
// cannot be); throws std::bad_alloc when the player runs out of memory.
ModuleInfo LoadInfo(std::span<const uint8_t> bytes);

// "3:25" (minutes and seconds, rounded to the nearest second).
std::string DurationText(double seconds);

}  // namespace sonarex::cli
