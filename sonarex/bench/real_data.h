#pragma once

#include <cstdint>
#include <string>

namespace sonarex::bench {

// The machine's own files from /usr/lib and /usr/share, one after another,
// up to `size` bytes: libraries, programs' data, texts and pictures, none of
// them modules, and full of chance IDs. False when they hold fewer bytes.
bool WriteRealData(const std::string& name, int64_t size);

}  // namespace sonarex::bench
