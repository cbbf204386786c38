// The builder of every format of the registry, in one table: a new format's
// builder is one line here.

#include <algorithm>
#include <stdexcept>
#include <string>

#include "formats/669.h"
#include "formats/mod.h"
#include "formats/registry.h"
#include "formats/stm.h"
#include "modgen/amf.h"
#include "modgen/ams.h"
#include "modgen/dsym.h"
#include "modgen/dbm.h"
#include "modgen/digi.h"
#include "modgen/dmf.h"
#include "modgen/dsm.h"
#include "modgen/dtm.h"
#include "modgen/gdm.h"
#include "modgen/ice.h"
#include "modgen/imf.h"
#include "modgen/it.h"
#include "modgen/j2b.h"
#include "modgen/mdl.h"
#include "modgen/med.h"
#include "modgen/modgen.h"
#include "modgen/mt2.h"
#include "modgen/okt.h"
#include "modgen/packed.h"
#include "modgen/psm.h"
#include "modgen/ptm.h"
#include "modgen/sfx.h"
#include "modgen/stx.h"
#include "modgen/ult.h"
#include "modgen/xm.h"

namespace sonarex::modgen {

namespace {

using Bytes = std::vector<uint8_t>;

// A 669 carries the ID's bytes past the magic as the start of its song
// message.
Bytes Build669Carrying(std::string_view id, const ModuleOptions& options) {
  const size_t magic = formats::composer669::kMagicLength;
  ModuleOptions with_message = options;
  with_message.title = std::string(id.substr(magic)) + options.title;
  return Build669(with_message, id.substr(0, magic));
}

// The module of a format that carries its ID number `index`. A builder may
// write only some of the format's IDs: a module that does not carry the one
// asked for is dropped.
struct FormatBuilder {
  const formats::Format& (*format)();
  Bytes (*build)(size_t index, const ModuleOptions& options);
};

const FormatBuilder kBuilders[] = {
    {formats::Mod,
     [](size_t i, const ModuleOptions& o) { return BuildMod(o, formats::mod::kIds[i].bytes); }},
    {formats::Stm,
     [](size_t i, const ModuleOptions& o) { return BuildStm(o, formats::stm::kIds[i].bytes); }},
    {formats::S3m, [](size_t, const ModuleOptions& o) { return BuildS3m(o); }},
    {formats::Composer669,
     [](size_t i, const ModuleOptions& o) {
       return Build669Carrying(formats::composer669::kIds[i].bytes, o);
     }},
    {formats::Mtm, [](size_t, const ModuleOptions& o) { return BuildMtm(o); }},
    {formats::Far, [](size_t, const ModuleOptions& o) { return BuildFar(o); }},
    {formats::Xm, [](size_t, const ModuleOptions& o) { return BuildXm(o); }},
    {formats::It, [](size_t, const ModuleOptions& o) { return BuildIt(o); }},
    {formats::Med,
     [](size_t i, const ModuleOptions& o) { return BuildMed(o, i == 1); }},  // MMD0, MMD1
    {formats::Okt, [](size_t, const ModuleOptions& o) { return BuildOkt(o); }},
    {formats::Ptm, [](size_t, const ModuleOptions& o) { return BuildPtm(o); }},
    {formats::Ult, [](size_t, const ModuleOptions& o) { return BuildUlt(o); }},  // version 4
    {formats::Dbm, [](size_t, const ModuleOptions& o) { return BuildDbm(o); }},
    {formats::Dsm, [](size_t i, const ModuleOptions& o) { return BuildDsm(o, i == 1); }},
    {formats::Mdl, [](size_t, const ModuleOptions& o) { return BuildMdl(o); }},
    {formats::Gdm, [](size_t, const ModuleOptions& o) { return BuildGdm(o); }},
    {formats::Imf, [](size_t, const ModuleOptions& o) { return BuildImf(o); }},
    {formats::Amf,
     [](size_t i, const ModuleOptions& o) { return i == 0 ? BuildAmf(o) : BuildAsylumAmf(o); }},
    {formats::Psm,
     [](size_t i, const ModuleOptions& o) { return i == 0 ? BuildPsm(o) : BuildOldPsm(o); }},
    {formats::Mt2, [](size_t, const ModuleOptions& o) { return BuildMt2(o); }},
    {formats::J2b, [](size_t, const ModuleOptions& o) { return BuildJ2b(o); }},
    {formats::St26,
     [](size_t, const ModuleOptions& o) {
       return BuildTrackModule(o, std::string_view("MTN\0", 4));
     }},
    {formats::Ice, [](size_t, const ModuleOptions& o) { return BuildTrackModule(o, "IT10"); }},
    {formats::Digi, [](size_t, const ModuleOptions& o) { return BuildDigi(o); }},
    {formats::Sfx, [](size_t, const ModuleOptions& o) { return BuildSfx(o); }},
    {formats::Sfx2, [](size_t, const ModuleOptions& o) { return BuildSfx(o, true); }},
    {formats::Dmf, [](size_t, const ModuleOptions& o) { return BuildDmf(o); }},
    {formats::Dtm, [](size_t, const ModuleOptions& o) { return BuildDtm(o); }},
    {formats::Stx, [](size_t, const ModuleOptions& o) { return BuildStx(o); }},
    {formats::Ams,
     [](size_t i, const ModuleOptions& o) {
       return i == 0 ? BuildExtremeAms(o) : BuildVelvetAms(o);
     }},
    {formats::Dsym, [](size_t, const ModuleOptions& o) { return BuildDsym(o); }},
    {formats::Stk, [](size_t, const ModuleOptions& o) { return BuildStk(o); }},
    {formats::P61a, [](size_t, const ModuleOptions& o) { return BuildThePlayer(o, 61); }},
    {formats::P60a, [](size_t, const ModuleOptions& o) { return BuildThePlayer(o, 60); }},
    {formats::P50a, [](size_t, const ModuleOptions& o) { return BuildThePlayer(o, 50); }},
    {formats::P40a, [](size_t, const ModuleOptions& o) { return BuildThePlayer4(o, "P40A"); }},
    {formats::P40b, [](size_t, const ModuleOptions& o) { return BuildThePlayer4(o, "P40B"); }},
    {formats::P41a, [](size_t, const ModuleOptions& o) { return BuildThePlayer4(o, "P41A"); }},
    {formats::Prun1, [](size_t, const ModuleOptions& o) { return BuildProRunner1(o); }},
    {formats::Prun2, [](size_t, const ModuleOptions& o) { return BuildProRunner2(o); }},
    {formats::Fcm, [](size_t, const ModuleOptions& o) { return BuildFcm(o); }},
    {formats::Hornet, [](size_t, const ModuleOptions& o) { return BuildHornet(o); }},
    {formats::Skyt, [](size_t, const ModuleOptions& o) { return BuildSkyt(o); }},
    {formats::Fuzzac, [](size_t, const ModuleOptions& o) { return BuildFuzzac(o); }},
    {formats::Tp3, [](size_t, const ModuleOptions& o) { return BuildTrackerPacker3(o); }},
    {formats::Pp21, [](size_t, const ModuleOptions& o) { return BuildProPacker(o, false); }},
    {formats::Pp30, [](size_t, const ModuleOptions& o) { return BuildProPacker(o, true); }},
    {formats::NoiseRunner, [](size_t, const ModuleOptions& o) { return BuildNoiseRunner(o); }},
    {formats::Unic,
     [](size_t i, const ModuleOptions& o) { return BuildUnic(o, formats::Unic().ids[i].bytes); }},
    {formats::NoisePacker2, [](size_t, const ModuleOptions& o) { return BuildNoisePacker(o, false); }},
    {formats::NoisePacker3, [](size_t, const ModuleOptions& o) { return BuildNoisePacker(o, true); }},
};

bool Carries(const Bytes& module, const formats::Id& id) {
  const auto at = static_cast<size_t>(id.offset);
  return module.size() >= at + id.bytes.size() &&
         std::equal(id.bytes.begin(), id.bytes.end(), module.begin() + static_cast<long>(at),
                    [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; });
}

}  // namespace

Bytes BuildFor(const formats::Format& format, size_t id_index, const ModuleOptions& options) {
  if (id_index >= format.ids.size()) throw std::invalid_argument("modgen: no such ID");
  for (const FormatBuilder& b : kBuilders) {
    if (&b.format() != &format) continue;
    Bytes module = b.build(id_index, options);
    if (!Carries(module, format.ids[id_index])) module.clear();
    return module;
  }
  throw std::invalid_argument("modgen: no builder for the format " + std::string(format.type));
}

Bytes BuildCarrying(std::string_view id, const ModuleOptions& options) {
  for (const formats::Format* format : formats::Registry()) {
    for (size_t index = 0; index < format->ids.size(); ++index) {
      if (format->ids[index].bytes == id) return BuildFor(*format, index, options);
    }
  }
  if (id.size() == formats::stm::kConverterId.bytes.size()) return BuildStm(options, id);
  throw std::invalid_argument("modgen: unknown identification");
}

}  // namespace sonarex::modgen
