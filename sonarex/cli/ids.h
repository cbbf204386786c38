#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "find/finder.h"

namespace sonarex::cli {

// The module formats the command line knows.
enum class Format { kMod, kStm, kS3m, k669, kMtm, kFar };

// One identification string that modules of a format carry in real files.
struct ModuleId {
  std::string_view bytes;  // compared exactly, with case
  Format format;
  int offset;    // place of the ID inside its module
  int option;    // index of the scan option that enables it (kOptionNames)
  int channels;  // MOD: channel count the ID stands for; 0 for other formats
};

// Every ID searched for, in table order (at most find::kMaxIds entries).
std::span<const ModuleId> ModuleIds();

// Bit i set: ModuleIds()[i] is searched.
using IdMask = find::IdMask;

// The nine scan options, named as on the command line; bit j of an option
// set stands for kOptionNames[j].
inline constexpr std::string_view kOptionNames[] = {"mod4", "mod6",  "mod8", "stm", "s3m",
                                                    "669t", "669ut", "mtm",  "far"};
inline constexpr unsigned kAllOptions = (1u << 9) - 1;

// The IDs enabled by an option set.
IdMask IdsForOptions(unsigned options);

// Parses a comma-separated list of option names (case ignored, "all"
// allowed). False, with the offending name in *bad, for an unknown or empty
// name.
bool ParseOptions(std::string_view text, unsigned* options, std::string* bad);

// Type code of a format ("MOD", "STM", ...) and its file name extension
// (".mod", ...).
std::string_view TypeCode(Format format);
std::string_view Extension(Format format);

}  // namespace sonarex::cli
