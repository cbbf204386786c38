#pragma once

#include <span>

#include "formats/format.h"

namespace sonarex::formats {

// Each format, defined in its own file.
const Format& Mod();
const Format& Stm();
const Format& S3m();
const Format& Composer669();
const Format& Mtm();
const Format& Far();
const Format& Xm();
const Format& It();
const Format& Med();
const Format& Okt();
const Format& Ptm();
const Format& Ult();
const Format& Dbm();
const Format& Dsm();
const Format& Mdl();
const Format& Gdm();
const Format& Imf();
const Format& Amf();
const Format& Psm();
const Format& Mt2();
const Format& J2b();
const Format& St26();
const Format& Ice();
const Format& Digi();
const Format& Sfx();
const Format& Sfx2();
const Format& Dmf();
const Format& Dtm();
const Format& Stx();
const Format& Ams();
const Format& Dsym();
const Format& Stk();
const Format& P50a();
const Format& P60a();
const Format& P61a();
const Format& P40a();
const Format& P40b();
const Format& P41a();
const Format& Prun1();
const Format& Prun2();
const Format& Fcm();
const Format& Hornet();
const Format& Skyt();
const Format& Fuzzac();
const Format& Pp21();
const Format& Pp30();
const Format& Tp3();
const Format& NoiseRunner();
const Format& Unic();
const Format& NoisePacker2();
const Format& NoisePacker3();

// Every format, in the order their IDs are searched.
std::span<const Format* const> Registry();

}  // namespace sonarex::formats
