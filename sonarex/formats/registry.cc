#include "formats/registry.h"

#include <array>

namespace sonarex::formats {

std::span<const Format* const> Registry() {
  static const std::array formats = {
      &Mod(), &Stm(),  &S3m(), &Composer669(), &Mtm(), &Far(),  &Xm(),  &It(),  &Med(), &Okt(),
      &Ptm(), &Ult(),  &Dbm(), &Dsm(),         &Mdl(), &Gdm(),  &Imf(), &Amf(), &Psm(), &Mt2(),
      &J2b(), &St26(), &Ice(), &Digi(),        &Sfx(), &Sfx2(), &Dmf(), &Dtm(), &Stx(), &Ams(), &Dsym(), &Stk(),
      // Packed Amiga modules
      &P61a(), &P60a(), &P50a(), &P40a(), &P40b(), &P41a(),
      &Prun1(), &Prun2(), &Fcm(), &Hornet(), &Skyt(), &Fuzzac(), &Tp3(), &NoiseRunner(),
      &Pp21(), &Pp30(), &NoisePacker2(), &NoisePacker3(), &Unic()};
  return formats;
}

}  // namespace sonarex::formats
