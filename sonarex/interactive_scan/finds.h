#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "find/module_ids.h"

namespace sonarex {

// A module the scan found: an ID whose format's header check passed.
struct Find {
  const ModuleId* id = nullptr;  // the ID found, with its format
  int64_t start = 0;             // 0-based offset of the module's first byte
  int64_t number = 0;            // its hit number, as the command line's list numbers it
  int64_t length = 0;            // exact length from the header
  int64_t in_file = 0;           // the bytes of it the scanned file holds (less when truncated)
  std::string title;             // the format's title field, raw (formats::Check::title)

  std::string_view type() const { return id->format->type; }
  bool truncated() const { return in_file < length; }
};

// The finds of the last scan, in the order found; rebuilt by every scan and
// kept between commands.
std::vector<Find>& ProgramFinds();

}  // namespace sonarex
