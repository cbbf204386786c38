#include <fstream>
#include <sstream>

#include "src/engine.h"

namespace sonarex::forms {

std::string Drive::text() const { return mount_point + " [" + source + "]"; }

std::vector<Drive> ParseMounts(std::string_view mounts) {
  std::vector<Drive> drives;
  std::istringstream in{std::string(mounts)};
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string source, mount_point;
    if (fields >> source >> mount_point) drives.push_back({mount_point, source});
  }
  return drives;
}

std::vector<Drive> SystemDrives() {
  std::ifstream f("/proc/self/mounts");
  std::stringstream ss;
  ss << f.rdbuf();
  return ParseMounts(ss.str());
}

}  // namespace sonarex::forms
