#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/json_lines.h"
#include "find/module_ids.h"

namespace sonarex::cli {

enum class Mode { kNone, kList, kExtract, kMerge };

// What the arguments ask for: every part of a run reads it, none changes it.
struct Settings {
  Mode mode = Mode::kNone;
  bool all = false;
  bool json = false;
  bool keep_duplicates = false;
  bool depack = false;  // --extract writes packed modules as the MODs they encode
  bool info = false;
  OptionSet options = DefaultOptions();
  std::string output_dir;
  bool output_given = false;
  bool recursive = false;
  bool archives = true;
  bool verbose = false;
  std::vector<std::string> files;
  std::string files_from;  // --files-from; "-": standard input
  bool null_separated = false;
  std::optional<json::Range> range;  // --range, end -1: to the end
  std::string save;                  // --save
  bool skip_done = false;
  std::string plan;  // --plan

  const json::Range* RangeOrNull() const { return range ? &*range : nullptr; }
};

// Archives inside archives are opened this deep; a deeper one is scanned as
// its bytes only.
inline constexpr int kMaxArchiveDepth = 3;

}  // namespace sonarex::cli
