#include "scan/signatures.h"

namespace sonarex {

SignatureMask SignaturesForOptions(unsigned options) {
  SignatureMask mask = 0;
  for (int i = 0; i < kSignatureCount; ++i) {
    for (size_t j = 0; j < kScanOptions.size(); ++j) {
      if ((options >> j & 1u) != 0 && kSignatures[i].option == kScanOptions[j]) {
        mask = static_cast<SignatureMask>(mask | (1u << i));
      }
    }
  }
  return mask;
}

}  // namespace sonarex
