#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sonarex::demo {

// One module placed inside the demo file.
struct PlacedModule {
  std::string type_code;  // "MOD", "S3M", ...
  std::string bytes;
  int64_t offset = 0;  // of the module's first byte in the file
};

// The demo's game-data file: modules of several formats at fixed offsets
// among filler bytes that hold no identification string of their own, so a
// scan finds exactly the placed modules.
struct DemoFile {
  std::string bytes;
  std::vector<PlacedModule> modules;
};

// Places `modules` (sorted by offset, not overlapping) among filler bytes.
DemoFile LayOutDemoFile(std::vector<PlacedModule> modules);

// Builds the file deterministically (same bytes on every call).
DemoFile BuildDemoFile();

// Name of the game-data file inside the demo folder.
inline constexpr std::string_view kDemoFileName = "GAME.DAT";

// Writes the demo file into `dir` (created when missing) unless an identical
// one is already there. Writes to a temporary name first, so an interrupted
// run never leaves a partial file. Returns "" or a failure text.
std::string WriteDemoFolder(const std::string& dir);

}  // namespace sonarex::demo
