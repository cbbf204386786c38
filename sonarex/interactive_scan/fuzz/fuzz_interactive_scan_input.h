#pragma once

#include <cstddef>
#include <cstdint>

namespace sonarex::fuzzing {

// A fuzz input is kControlBytes bytes that steer the scripted user (scan
// options, which answers and buttons it gives), then the scanned file.
inline constexpr size_t kControlBytes = 4;

}  // namespace sonarex::fuzzing
