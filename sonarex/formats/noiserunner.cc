// The NoiseRunner packer's modules: "M.K." at 1080 and a MOD's song length,
// restart byte, order table and 1024-byte patterns in their places, but 31
// sample headers of 16 bytes at 0 (a zero byte, the volume, the sample's
// address in the Amiga's memory, its length, the loop's address and length,
// the finetune as an offset into the player's period tables, -72 bytes a
// step) and no title or names. A cell is the effect times 4 (0 and 3
// swapped), the parameter, twice the note and the sample times 8, a byte
// each. The length is a MOD's: 1084 + 1024 per pattern the whole order
// table names + the sample data.
//
// Its ID is ProTracker's: a module of both readings is the MOD's
// (mod::ProTrackerReads), and where the check fails there is no find.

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

struct Sample {
  uint8_t zero;
  uint8_t volume;
  Be32 address;
  Be16 words;
  Be32 loop_address;
  Be16 loop_words;
  Be16 finetune;  // 0, 0xFFB8, ... 0xFBC8: -72 times 0-15
};
static_assert(sizeof(Sample) == 16);

struct Header {
  Sample samples[31];
  uint8_t unused[950 - 31 * 16];
  uint8_t song_length;
  uint8_t restart;
  uint8_t orders[128];
  char id[4];
};
static_assert(sizeof(Header) == sizeof(mod::Header));

// The finetune of the field, or -1 when it is none of the 16 steps.
int FinetuneOf(unsigned field) {
  for (int f = 0; f < 16; ++f) {
    if (field == ((0x10000u - 72u * static_cast<unsigned>(f)) & 0xFFFF)) return f;
  }
  return -1;
}

std::string HeaderFault(const Id& id, const Header& h) {
  if (std::string reason = IdFault(id, h); !reason.empty()) return reason;
  bool data = false;
  for (int s = 0; s < 31; ++s) {
    const Sample& sh = h.samples[s];
    if (sh.zero != 0) return Say("sample %d first byte 0x%02x (0)", s + 1, sh.zero);
    const int finetune = FinetuneOf(sh.finetune.get());
    if (finetune < 0) return Say("sample %d finetune field 0x%04x (-72 times 0-15)", s + 1, sh.finetune.get());
    const uint32_t address = sh.address.get(), loop = sh.loop_address.get();
    if (loop < address || (loop - address) % 2 != 0 || (loop - address) / 2 > 0xFFFF) {
      return Say("sample %d loop at 0x%x, sample at 0x%x", s + 1, loop, address);
    }
    if (std::string r = pt::SampleFault(s, sh.words.get(), static_cast<unsigned>(finetune), sh.volume,
                                        (loop - address) / 2, sh.loop_words.get());
        !r.empty()) {
      return r;
    }
    data = data || sh.words.get() > 0;
  }
  if (!data) return "no sample data";
  return pt::OrdersFault(h.song_length, h.orders, 128, 128);
}

// The header in a MOD's layout, for the walk and the depacker that MODs of
// other cells share.
mod::Header AsMod(const Header& h) {
  mod::Header m{};
  for (int s = 0; s < 31; ++s) {
    const Sample& sh = h.samples[s];
    mod::SampleHeader& out = m.samples[s];
    out.words = sh.words;
    out.finetune = static_cast<uint8_t>(std::max(0, FinetuneOf(sh.finetune.get())));
    out.volume = sh.volume;
    const uint32_t loop_start = (sh.loop_address.get() - sh.address.get()) / 2;
    out.loop_start = {{static_cast<uint8_t>(loop_start >> 8 & 0xFF), static_cast<uint8_t>(loop_start & 0xFF)}};
    out.loop_words = sh.loop_words;
  }
  m.song_length = h.song_length;
  m.restart = h.restart;
  std::copy(std::begin(h.orders), std::end(h.orders), m.orders);
  std::copy(std::begin(h.id), std::end(h.id), m.id);
  return m;
}

// A cell: an effect of 0-15 times 4, an even note of 0-36 twice, a sample
// of 0-31 times 8.
std::string CellFault(const uint8_t* c) {
  if (c[0] % 4 != 0 || c[0] > 0x3C || c[2] % 2 != 0 || c[2] > 72 || c[3] % 8 != 0) {
    return Say("cell %02x%02x%02x%02x (4 times an effect, twice a note, 8 times a sample)", c[0],
               c[1], c[2], c[3]);
  }
  return {};
}

pt::Cell CellOf(const uint8_t* c) {
  const int stored = c[0] / 4;
  const int effect = stored == 0 ? 3 : stored == 3 ? 0 : stored;
  return {static_cast<uint8_t>(c[2] / 2), static_cast<uint8_t>(c[3] / 8), static_cast<uint8_t>(effect), c[1]};
}

constexpr mod_cells::Coding kCoding = {CellFault, CellOf, 0};

void MeasureParts(const ModuleView& m, const Id&, const Header& h, Check& out) {
  mod_cells::MeasureParts(m, AsMod(h), kCoding, out);
}

Check CheckModule(const Id& id, int64_t start, int64_t file_size, const ReadAtFn& read) {
  Check out = CheckInSteps<Header, HeaderFault, MeasureParts>(id, start, file_size, read);
  if (out.valid && mod::ProTrackerReads(start, file_size, read)) {
    out = Check{};
    out.reason = "a ProTracker MOD";
  }
  out.not_a_find = !out.valid;
  return out;
}

bool Depack(std::span<const uint8_t> module, std::vector<uint8_t>* mod, std::string* reason) {
  Header h;
  if (module.size() < sizeof h) {
    *reason = why::kHeaderCut;
    return false;
  }
  std::memcpy(&h, module.data(), sizeof h);
  std::vector<uint8_t> laid_out(module.begin(), module.end());
  const mod::Header as_mod = AsMod(h);
  std::memcpy(laid_out.data(), &as_mod, sizeof as_mod);
  return mod_cells::Depack(laid_out, kCoding, mod, reason);
}

constexpr Id kIds[] = {{.bytes = "M.K.", .offset = mod::kIdOffset, .option = "packed", .common = true}};

constexpr Format kFormat = {.type = "NRU",
                            .extension = ".nru",
                            .description = "NoiseRunner packed module",
                            .ids = kIds,
                            .check = CheckModule,
                            .depack = Depack};

}  // namespace

const Format& NoiseRunner() { return kFormat; }

}  // namespace sonarex::formats
