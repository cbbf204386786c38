// Near misses of the headers of GDM, IMF, AMF, PSM, MT2 and J2B.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "formats/format_testing.h"
#include "formats/registry.h"
#include "modgen/amf.h"
#include "modgen/gdm.h"
#include "modgen/imf.h"
#include "modgen/j2b.h"
#include "modgen/mt2.h"
#include "modgen/psm.h"

namespace sonarex::formats {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::CheckInMemory;

modgen::ModuleOptions Options() {
  modgen::ModuleOptions o;
  o.title = "Built song";
  o.patterns = 2;
  o.samples = 2;
  o.sample_length = 600;
  return o;
}

// Near misses of each format's header: the bytes at `at` changed, the
// module rejected with its reason (which begins with `reason`).
struct NearMiss {
  const char* name;
  const Format& (*format)();
  size_t id_index;
  Bytes (*build)(const modgen::ModuleOptions&);
  size_t at;
  std::vector<uint8_t> bytes;
  std::string reason;
};

const NearMiss kNearMisses[] = {
    {"GDM", Gdm, 0, modgen::BuildGdm, 71, {'G', 'M', 'F', 'T'}, "no GMFS ID at 71"},
    {"GDM", Gdm, 0, modgen::BuildGdm, 70, {27}, "no end-of-text bytes 13 10 26 at 68"},
    {"GDM", Gdm, 0, modgen::BuildGdm, 75, {2}, "format version 2.0 (1.0)"},
    {"GDM", Gdm, 0, modgen::BuildGdm, 116, {0, 0}, "original format 0 (1-9)"},
    {"GDM", Gdm, 0, modgen::BuildGdm, 116, {10, 0}, "original format 10 (1-9)"},
    {"GDM", Gdm, 0, modgen::BuildGdm, 81, {0xFF}, "no channels"},
    {"IMF", Imf, 0, modgen::BuildImf, 60, {'I', 'M', '1', '1'}, "no IM10 ID at 60"},
    {"IMF", Imf, 0, modgen::BuildImf, 32, {1, 1}, "order count 257 (0-256)"},
    {"IMF", Imf, 0, modgen::BuildImf, 36, {0, 1}, "instrument count 256 (0-255)"},
    {"IMF", Imf, 0, modgen::BuildImf, 64 + 16 * 5 + 15, {3}, "channel 6 status 3 (0-2)"},
    {"IMF", Imf, 0, modgen::BuildImf, 832, {3, 0}, "pattern 0 length 3 (4-65535)"},
    // DSMI AMF of version 14, 2 samples, 2 orders of 4 channels, 8 tracks:
    // pannings at 41, orders at 75 (10 bytes each), sample headers at 95
    // (65 bytes each).
    {"AMF", Amf, 0, modgen::BuildAmf, 3, {15}, "version 15 (1, 8-14)"},
    {"AMF", Amf, 0, modgen::BuildAmf, 3, {7}, "version 7 (1, 8-14)"},
    {"AMF", Amf, 0, modgen::BuildAmf, 36, {0}, "sample count 0 (1-255)"},
    {"AMF", Amf, 0, modgen::BuildAmf, 37, {0}, "order count 0 (1-255)"},
    {"AMF", Amf, 0, modgen::BuildAmf, 38, {0, 0}, "track count 0 (1-65535)"},
    {"AMF", Amf, 0, modgen::BuildAmf, 40, {0}, "channel count 0 (1-32)"},
    {"AMF", Amf, 0, modgen::BuildAmf, 40, {33}, "channel count 33 (1-32)"},
    {"AMF", Amf, 0, modgen::BuildAmf, 41 + 4, {65}, "channel 5 panning 65 (-64-64, 100)"},
    {"AMF", Amf, 0, modgen::BuildAmf, 75 + 2 + 6, {9, 0}, "order 0 track 9 (0-8)"},
    {"AMF", Amf, 0, modgen::BuildAmf, 95 + 46, {3}, "sample 1 data index 3 (0-2)"},
    {"AMF", Amf, 0, modgen::BuildAmf, 95 + 65 + 56, {65}, "sample 2 volume 65 (0-64)"},
    {"AMF_Asylum",
     Amf,
     1,
     modgen::BuildAsylumAmf,
     20,
     {'W'},
     "no ASYLUM Music Format V1.0 signature at 0"},
    {"AMF_Asylum",
     Amf,
     1,
     modgen::BuildAsylumAmf,
     24,
     {' '},
     "no ASYLUM Music Format V1.0 signature at 0"},
    {"AMF_Asylum", Amf, 1, modgen::BuildAsylumAmf, 34, {65}, "sample count 65 (0-64)"},
    // The chunk form: SDFT at 12, TITL at 28, SONG at 68 with its
    // compression byte at 85.
    {"PSM", Psm, 0, modgen::BuildPsm, 8, {'F', 'I', 'L', 'F'}, "no FILE ID at 8"},
    {"PSM", Psm, 0, modgen::BuildPsm, 12, {0xD3}, "first chunk not a named chunk with data"},
    {"PSM", Psm, 0, modgen::BuildPsm, 16, {0, 0, 0, 0}, "first chunk not a named chunk with data"},
    {"PSM", Psm, 0, modgen::BuildPsm, 12, {'S', 'D', 'F', 'X'}, "no SDFT chunk"},
    {"PSM", Psm, 0, modgen::BuildPsm, 20, {'S', 'U', 'B'}, "song format not MAINSONG"},
    {"PSM", Psm, 0, modgen::BuildPsm, 85, {0}, "song compression 0 (1)"},
    {"PSM_Old", Psm, 1, modgen::BuildOldPsm, 63, {0}, "byte 0 at 63 (26)"},
    {"PSM_Old", Psm, 1, modgen::BuildOldPsm, 65, {0x11}, "format version 0x11 (0x10, 0x01)"},
    {"PSM_Old", Psm, 1, modgen::BuildOldPsm, 66, {1}, "pattern version 1 (0)"},
    {"PSM_Old",
     Psm,
     1,
     modgen::BuildOldPsm,
     64,
     {2},
     "song type 0x02 (a module with samples, 3 octaves)"},
    {"PSM_Old", Psm, 1, modgen::BuildOldPsm, 78, {0, 0, 0, 0}, "channel count 0 (1-32)"},
    {"PSM_Old", Psm, 1, modgen::BuildOldPsm, 80, {33, 0}, "channel count 33 (1-32)"},
    {"MT2", Mt2, 0, modgen::BuildMt2, 8, {0xFF, 0x01}, "version 0x1FF (0x200-0x2FF)"},
    {"MT2", Mt2, 0, modgen::BuildMt2, 8, {0x00, 0x03}, "version 0x300 (0x200-0x2FF)"},
    {"MT2", Mt2, 0, modgen::BuildMt2, 112, {0, 0}, "channel count 0 (1-64)"},
    {"MT2", Mt2, 0, modgen::BuildMt2, 112, {65, 0}, "channel count 65 (1-64)"},
    {"MT2", Mt2, 0, modgen::BuildMt2, 106, {1, 1}, "order count 257 (0-256)"},
    {"MT2", Mt2, 0, modgen::BuildMt2, 122, {0, 1}, "instrument count 256 (0-255)"},
    {"MT2", Mt2, 0, modgen::BuildMt2, 124, {0xA0, 0x0F}, "sample count 4000 (0-3999)"},
    {"J2B",
     J2b,
     0,
     modgen::BuildJ2b,
     4,
     {0xDE, 0xAD, 0xBE, 0xEF},
     "kind 0xEFBEADDE (0xAFBEADDE, 0xBEBAADDE)"},
    {"J2B", J2b, 0, modgen::BuildJ2b, 16, {0, 0, 0, 0}, "compressed length 0"},
    {"J2B", J2b, 0, modgen::BuildJ2b, 8, {1, 0, 0, 0}, "file length 1 (compressed length "},
    {"J2B", J2b, 0, modgen::BuildJ2b, 20, {0, 0, 0, 0}, "unpacked length 0"},
    {"J2B",
     J2b,
     0,
     modgen::BuildJ2b,
     24,
     {0x78, 0x02},
     "compressed data starts 78 02 (a zlib header)"},
};

TEST(NearMisses, AreRejectedWithTheirReasons) {
  for (const NearMiss& c : kNearMisses) {
    Bytes bad = c.build(Options());
    std::copy(c.bytes.begin(), c.bytes.end(), bad.begin() + static_cast<std::ptrdiff_t>(c.at));
    const Check check = CheckInMemory(c.format(), c.id_index, bad, 0);
    EXPECT_FALSE(check.valid) << c.name << ": " << c.reason;
    EXPECT_EQ(check.reason.substr(0, c.reason.size()), c.reason) << c.name;
  }
}

}  // namespace
}  // namespace sonarex::formats
