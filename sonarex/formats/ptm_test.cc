#include "modgen/ptm.h"

#include <gtest/gtest.h>

#include "formats/format_testing.h"
#include "formats/registry.h"

namespace sonarex::formats {
namespace {

modgen::ModuleOptions Options() {
  return {.title = "poly line", .patterns = 3, .samples = 2, .sample_length = 700};
}

TEST(PtmFormat, NearMissesAreRejectedWithTheirReasons) {
  auto set = [](size_t at, uint8_t v) { return [at, v](std::vector<uint8_t>& b) { b[at] = v; }; };
  testing::ExpectNearMisses(Ptm(), 0, modgen::BuildPtm(Options()),
                            {
                                {"no DOS EOF", set(28, 0), "byte 0 at 28 (26)"},
                                {"version 3", set(30, 3), "version 3.03 (up to 2.xx)"},
                                {"flags", set(40, 1), "flags 1 (0)"},
                                {"33 channels", set(38, 33), "33 channels (1-32)"},
                                {"no orders", set(32, 0), "song length 0 (1-256)"},
                                {"no samples", set(34, 0), "0 samples (1-255)"},
                                {"129 patterns", set(36, 129), "129 patterns (1-128)"},
                                {"sample headers past the end", set(34, 250), "header cut off"},
                            });
}

}  // namespace
}  // namespace sonarex::formats
