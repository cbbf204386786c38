#include "cli/info.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <libopenmpt/libopenmpt.hpp>
#include <sstream>

namespace sonarex::cli {

ModuleInfo LoadInfo(std::span<const uint8_t> bytes) {
  ModuleInfo info;
  try {
    std::ostringstream log;  // the player's warnings are not shown
    openmpt::module module(bytes.data(), bytes.size(), log);
    info.duration_seconds = module.get_duration_seconds();
    info.channels = module.get_num_channels();
    info.tracker = module.get_metadata("tracker");
    info.loaded = true;
  } catch (const std::exception&) {
    info = {};
  }
  return info;
}

std::string DurationText(double seconds) {
  const long long total = std::llround(std::max(0.0, seconds));
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
  return text;
}

}  // namespace sonarex::cli
