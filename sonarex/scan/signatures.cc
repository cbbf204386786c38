#include "scan/signatures.h"

namespace sonarex {

namespace {

// Per scan option, the signatures it enables.
constexpr std::array<SignatureMask, kScanOptions.size()> MakeOptionSignatures() {
  std::array<SignatureMask, kScanOptions.size()> masks{};
  for (size_t j = 0; j < kScanOptions.size(); ++j) {
    for (int i = 0; i < kSignatureCount; ++i) {
      if (kSignatures[i].option == kScanOptions[j]) {
        masks[j] = static_cast<SignatureMask>(masks[j] | (1u << i));
      }
    }
  }
  return masks;
}

constexpr auto kOptionSignatures = MakeOptionSignatures();

}  // namespace

SignatureMask SignaturesForOptions(unsigned options) {
  SignatureMask mask = 0;
  for (size_t j = 0; j < kScanOptions.size(); ++j) {
    if ((options >> j & 1u) != 0) mask = static_cast<SignatureMask>(mask | kOptionSignatures[j]);
  }
  return mask;
}

}  // namespace sonarex
