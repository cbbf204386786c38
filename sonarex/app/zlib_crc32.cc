// libarchive checks the bytes of every zip and 7z member with zlib's
// crc32; this program's own, several times faster, takes its place: the
// libraries it opens look up the program's symbols first (it exports this
// one, see CMakeLists.txt). The same value as zlib's for every input; on a
// CPU without carry-less multiplies zlib's own is faster and is called.
#include <dlfcn.h>

#include <cstdint>

#include "util/crc32.h"

extern "C" unsigned long crc32(unsigned long crc, const unsigned char* buf, unsigned int len) {
  if (buf == nullptr) return 0;  // zlib's start value
  if (!sonarex::util::Crc32Folds()) {
    using Crc32Function = unsigned long (*)(unsigned long, const unsigned char*, unsigned int);
    static const auto zlib = reinterpret_cast<Crc32Function>(::dlsym(RTLD_NEXT, "crc32"));
    if (zlib != nullptr) return zlib(crc, buf, len);
  }
  return sonarex::util::Crc32(static_cast<uint32_t>(crc), {buf, len});
}
