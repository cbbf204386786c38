// The Hornet packer's modules ("HRT!" at 1080): a MOD's header, whose sample
// names keep 18 bytes (the last 4 hold the sample's address in the Amiga's
// memory), and 1024-byte patterns whose cells are twice the sample, twice
// the note (0-36), the effect and its parameter, a byte each. The length is
// a MOD's: 1084 + 1024 per pattern the whole order table names + the sample
// data.

#include <algorithm>
#include <cstring>

#include "formats/mod.h"
#include "formats/mod_cells.h"
#include "formats/module_view.h"
#include "formats/protracker.h"
#include "formats/registry.h"

namespace sonarex::formats {

namespace {

namespace pt = protracker;

// A cell: a sample of 0-31 and a note of 0-36, each doubled, an effect of 4
// bits.
std::string CellFault(const uint8_t* c) {
  if (c[0] % 2 != 0 || c[0] > 62 || c[1] % 2 != 0 || c[1] > 72 || c[2] > 15) {
    return Say("cell %02x%02x%02x%02x (twice a sample and a note, an effect of 0-15)", c[0], c[1],
               c[2], c[3]);
  }
  return {};
}

pt::Cell CellOf(const uint8_t* c) {
  return {static_cast<uint8_t>(c[1] / 2), static_cast<uint8_t>(c[0] / 2), c[2], c[3]};
}

// The sample names keep 18 bytes.
constexpr mod_cells::Coding kCoding = {CellFault, CellOf, 18};

void MeasureParts(const ModuleView& m, const Id&, const mod::Header& h, Check& out) {
  mod_cells::MeasureParts(m, h, kCoding, out);
}

bool Depack(std::span<const uint8_t> module, std::vector<uint8_t>* out, std::string* reason) {
  return mod_cells::Depack(module, kCoding, out, reason);
}

constexpr Id kIds[] = {{"HRT!", mod::kIdOffset, "packed"}};

constexpr Format kFormat = {
    .type = "HRT",
    .extension = ".hrt",
    .description = "Hornet packed module",
    .ids = kIds,
    .check = CheckInSteps<mod::Header, mod_cells::HeaderFault, MeasureParts, &mod::Header::title>,
    .depack = Depack};

}  // namespace

const Format& Hornet() { return kFormat; }

}  // namespace sonarex::formats
