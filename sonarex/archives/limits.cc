#include "archives/limits.h"

namespace sonarex::archives {

std::string RefusedBySize(int64_t declared, const ArchiveLimits& limits) {
  if (declared <= limits.max_member) return "";
  return "too large to unpack (" + std::to_string(declared) + " bytes)";
}

std::string PastLimits(int64_t size, int64_t total, int64_t read, const ArchiveLimits& limits) {
  if (size > limits.max_member) {
    return "unpacks to more than " + std::to_string(limits.max_member) + " bytes";
  }
  if (total > limits.bomb_floor && total / read > limits.max_ratio) {
    return "a decompression bomb (" + std::to_string(total / read) +
           " times its packed size): not unpacked";
  }
  return "";
}

}  // namespace sonarex::archives
